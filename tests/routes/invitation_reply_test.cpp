// The whole road of a mailed invitation: the sender mails it (to the fake
// outside service), the invitee replies quoting it, the reply lands in a real
// IMAP mailbox (a Dovecot of the test's own), and one pass of the poller
// finds the invitation by the receipt line and accepts it. Skipped only when
// Dovecot is not installed.
#include <gtest/gtest.h>

// The shared fixture's sign_up has an unbraced EXPECT_TRUE under an if.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-else"
#include "support/api_fixture.h"
#pragma GCC diagnostic pop
#include "services/inbox/poller.h"
#include "store/task_invite.h"
#include "store/tasks.h"
#include "store/tasks_fixture.h"
#include "support/dovecot.h"
#include "support/fake_outside.h"
#include "support/outside_env.h"
#include "support/test_sql.h"

namespace tamrisk::routes {
namespace {

TEST(InvitationReply, AMailedInvitationIsAnsweredByReplyingToIt) {
  auto binary = testing::dovecot_binary();
  if (!binary) GTEST_SKIP() << "dovecot is not installed";
  auto dovecot = testing::Dovecot::start(*binary);
  ASSERT_TRUE(dovecot);
  auto fake = testing::FakeOutside::start();
  ASSERT_TRUE(fake);
  testing::OutsideEnv env(fake->base());
  env.set("TAMRISK_RESEND_KEY", "re_test_key");

  testing::ApiFixture fx;
  const std::string ann = fx.sign_up("a@x.test", true);
  fx.sign_up("b@x.test");
  {
    domain::Task dinner = testing::make_task("dinner", "Dinner", 1'792'301'100'000, 1'792'308'300'000);
    dinner.visibility = domain::Visibility::Shared;
    dinner.created_by = fx.user_ids["a@x.test"];
    auto conn = fx.db.write();
    ASSERT_TRUE(tasks::insert(conn, dinner));
  }
  auto sent = fx.call("POST", "/api/tasks/dinner/invites", R"({"email":"b@x.test"})", ann);
  ASSERT_EQ(sent.status, 200) << sent.body;
  const std::string id = testing::ApiFixture::body_json(sent).find("id")->as_string();
  auto mails = fake->requests_to("/emails");
  ASSERT_EQ(mails.size(), 1u);
  const std::string text = json::parse(mails[0].body)->find("text")->as_string();

  // The reply quotes the whole text part below its own words, as mail
  // programs do.
  std::string quoted = "\r\n\r\n在 2026年12月15日 Ann <a@x.test> 写道：\r\n";
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    quoted += "> " + text.substr(start, end - start) + "\r\n";
    start = end + 1;
  }
  dovecot->deliver(1, testing::reply_mail("Bo <b@x.test>", "Re: invitation", "好的，我会去" + quoted));

  inbox::ImapSettings settings;
  settings.host = "localhost";
  settings.port = static_cast<uint16_t>(dovecot->port());
  settings.user = dovecot->user(1);
  settings.password = testing::kPassword;
  auto pass = inbox::poll_once(fx.db.store, settings, fx.db.data_dir, {dovecot->ca_file()});
  ASSERT_TRUE(pass) << pass.error().full_text();
  EXPECT_EQ(*pass, 1u);
  auto conn = fx.db.read();
  EXPECT_EQ(testing::scalar_text(conn, "SELECT status FROM task_invite WHERE id = '" + id + "'"), "accepted");
  EXPECT_EQ(testing::scalar_text(conn, "SELECT action FROM mail_reply"), "accept");
}

}  // namespace
}  // namespace tamrisk::routes
