// Sending a mail through the fake outside service, directly and through the
// proxy: what goes out, and how each answer becomes an outcome and a text.
#include <gtest/gtest.h>

#include "json/reader.h"
#include "services/mail.h"
#include "support/fake_outside.h"
#include "support/outside_env.h"

namespace tamrisk::mail {
namespace {

using testing::FakeOutside;
using testing::OutsideEnv;

// The subject contains a line break and a control character to show what happens to them on the
// way out. Passing nullopt makes a mail without a text part.
OutgoingMail sample(std::optional<std::string> text = "plain") {
  return {"b@x.test", "Ann 邀请你\r\n参加「晚饭」\x01", "<p>hi</p>", std::move(text)};
}

class MailSend : public ::testing::Test {
 protected:
  // The environment is set only after the service has started, because it needs the service's base
  // address. A failed ASSERT here keeps the test body from running with a null fake.
  void SetUp() override {
    fake = FakeOutside::start();
    ASSERT_TRUE(fake);
    env.emplace(fake->base());
  }
  MailOutcome send_sample(OutgoingMail mail = sample()) {
    return send(api_proxy::http_client(), "re_key", mail);
  }
  std::unique_ptr<FakeOutside> fake;
  std::optional<OutsideEnv> env;
};

TEST_F(MailSend, PostsOneJsonMailWithTheBearerKey) {
  MailOutcome outcome = send_sample();
  EXPECT_TRUE(outcome.sent());
  auto seen = fake->requests_to("/emails");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer re_key");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
  // The whole body is compared, so the order of the fields is fixed too. CR, LF and \x01 each
  // become one space, which is why two spaces follow the first words of the subject.
  EXPECT_EQ(seen[0].body,
            R"({"from":"Tamrisk <invite@tamrisk.app>","to":["b@x.test"],"subject":"Ann 邀请你  参加「晚饭」 ",)"
            R"("html":"<p>hi</p>","text":"plain"})");

  // The sign-up mail has no text part at all.
  fake->reset();
  // The reset above drops the earlier request, so at(0) below is this mail.
  EXPECT_TRUE(send_sample(sample(std::nullopt)).sent());
  auto body = json::parse(fake->requests_to("/emails").at(0).body);
  ASSERT_TRUE(body);
  // The key must be absent, not present with null or an empty string.
  EXPECT_EQ(body->find("text"), nullptr);
}

TEST_F(MailSend, GoesToTheProxyPathWhenTheProxyIsOn) {
  // The trailing slash must not produce a double slash in the joined address.
  env->set("TAMRISK_API_PROXY", fake->base() + "/");
  EXPECT_EQ(api_url(), fake->base() + "/v1/resend/emails");
  EXPECT_TRUE(send_sample().sent());
  EXPECT_EQ(fake->requests_to("/v1/resend/emails").size(), 1u);
  EXPECT_TRUE(fake->requests_to("/emails").empty());
}

TEST_F(MailSend, RefusalsCarryTheStatusAndTheAnswersStart) {
  struct Case {
    int status;
    std::string body, content_type;
    std::string invitation, signup;
  };
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "错";
  // The limit counts characters, not bytes: each of these takes three bytes in UTF-8, so a cut at
  // 160 bytes would fall inside the 54th one.
  std::string first_160;
  for (int i = 0; i < 160; ++i) first_160 += "错";
  // An empty answer keeps the separator at the end of the message. 599 has no standard reason
  // phrase and gets a placeholder, and the GBK bytes are converted by the charset in the content
  // type before they are quoted.
  const Case cases[] = {
      {422, "bad from", "text/plain", "邮件服务拒了这封信：422 Unprocessable Entity bad from",
       "邮件服务返回 422 Unprocessable Entity：bad from"},
      {429, long_text, "application/json", "邮件服务拒了这封信：429 Too Many Requests " + first_160,
       "邮件服务返回 429 Too Many Requests：" + first_160},
      {500, "", "", "邮件服务拒了这封信：500 Internal Server Error ", "邮件服务返回 500 Internal Server Error："},
      {599, "\xb4\xed", "text/plain; charset=gbk", "邮件服务拒了这封信：599 <unknown status code> 错",
       "邮件服务返回 599 <unknown status code>：错"},
  };
  for (const Case& c : cases) {
    fake->script("POST", "/emails", {.status = c.status, .body = c.body, .content_type = c.content_type});
    MailOutcome outcome = send_sample();
    EXPECT_EQ(outcome.kind, MailOutcome::Kind::Refused) << c.status;
    EXPECT_EQ(invitation_failure(outcome), c.invitation);
    EXPECT_EQ(signup_failure(outcome), c.signup);
  }
}

TEST_F(MailSend, NoAnswerIsUnreachable) {
  // The request reaches the service but gets no answer, which counts as unreachable and not as a
  // refusal, as there is no status to report.
  fake->script("POST", "/emails", {.drop = true});
  MailOutcome dropped = send_sample();
  EXPECT_EQ(dropped.kind, MailOutcome::Kind::Unreachable);
  EXPECT_EQ(invitation_failure(dropped), "连不上邮件服务（网络不通？）");
  EXPECT_EQ(signup_failure(dropped), "连不上邮件服务（网络不通？）");

  env->set("TAMRISK_RESEND_BASE", testing::kNowhere);
  EXPECT_EQ(send_sample().kind, MailOutcome::Kind::Unreachable);
  // A base address that cannot be parsed gives the same outcome as a dead connection, so callers
  // have no third kind of failure to handle here.
  env->set("TAMRISK_RESEND_BASE", "not a url");
  EXPECT_EQ(send_sample().kind, MailOutcome::Kind::Unreachable);
}

}  // namespace
}  // namespace tamrisk::mail
