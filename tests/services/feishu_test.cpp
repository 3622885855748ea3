// The Feishu token cache and the meeting calls against the fake outside
// service; token requests are counted in the fake's log, with a clock of the
// test's own.
#include <gtest/gtest.h>

#include <limits>

#include "json/reader.h"
#include "services/feishu.h"
#include "support/fake_outside.h"
#include "support/fake_outside_suite.h"
#include "support/outside_env.h"

namespace tamrisk::feishu {
namespace {

using testing::FakeOutside;
using testing::OutsideEnv;

// Used both to script the answer and to count the requests, so the two cannot drift apart.
constexpr const char* kTokenPath = "/open-apis/auth/v3/tenant_access_token/internal";

class Feishu : public testing::FakeOutsideSuite<false> {
 protected:
  void SetUp() override {
    FakeOutsideSuite::SetUp();
    // A fatal failure in the base SetUp only returns from that function, so it is checked here
    // before env is used.
    if (HasFatalFailure()) return;
    env->set("TAMRISK_FEISHU_APP_ID", "cli_app");
    env->set("TAMRISK_FEISHU_APP_SECRET", "app-secret");
    env->set("TAMRISK_FEISHU_OWNER_ID", "ou_owner");
  }
  // The clock reads now at the moment of each call, so a test moves time by changing that field.
  // The cache is the fixture's own, and each test starts with an empty one.
  std::string token() {
    auto got = tenant_token(api_proxy::http_client(), {}, cache, [this] { return now; });
    return got ? *got : "error: " + got.error().full_text();
  }
  size_t token_requests() { return fake_->requests_to(kTokenPath).size(); }

  TokenCache cache;
  int64_t now = 1'000'000;
};

TEST_F(Feishu, TheTokenIsReusedUntilFiveMinutesBeforeItExpires) {
  testing::LogCapture log;
  EXPECT_EQ(token(), "t-fake-tenant-token");  // expire 7200
  auto seen = fake_->requests_to(kTokenPath);
  ASSERT_EQ(seen.size(), 1u);
  // The credentials travel in the body, in exactly this form, and so no Authorization header is
  // sent.
  EXPECT_EQ(seen[0].body, R"({"app_id":"cli_app","app_secret":"app-secret"})");
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  EXPECT_EQ(log.count("飞书 tenant_access_token 已刷新，7200 秒后过期"), 1u);
  // The log may say that a token was renewed and for how long, but never the token itself.
  EXPECT_EQ(log.count("t-fake-tenant-token"), 0u);

  // Fetched at 1,000,000 with 7200 seconds to live, the token expires at 1,007,200 and goes stale
  // at 1,006,900. This step lands on 1,006,899, the last second at which it is reused.
  now += 7200 - 300 - 1;
  EXPECT_EQ(token(), "t-fake-tenant-token");
  EXPECT_EQ(token_requests(), 1u);
  now += 1;  // exactly expires_at - 300: fetched anew
  fake_->script("POST", kTokenPath, {.body = R"({"code":0,"tenant_access_token":"t2","expire":"x"})"});
  EXPECT_EQ(token(), "t2");
  EXPECT_EQ(token_requests(), 2u);
  // t2 was fetched at 1,006,900, so with 7200 seconds it goes stale at 1,013,800. This lands one
  // second before that.
  now += 7200 - 301;  // a missing or unreadable expire counts as 7200
  EXPECT_EQ(token(), "t2");
  EXPECT_EQ(token_requests(), 2u);

  // A failed fetch keeps the earlier token in the cache.
  now += 1;
  // The code is the string "0", not the number, so it is read as -1 and the answer is a refusal.
  fake_->script("POST", kTokenPath, {.status = 500, .body = R"({"code":"0","msg":"busy"})"});
  EXPECT_EQ(token(), "error: 飞书换 token 被拒：code=-1 msg=busy");
  // One second back, t2 is fresh again and is returned, which shows that the failure did not clear
  // the cache.
  now -= 1;
  EXPECT_EQ(token(), "t2");
}

TEST_F(Feishu, CodesAndExpiriesOutsideTheirRange) {
  struct Case {
    std::string answer, shown;
  };
  // The code must be a JSON integer that fits 64 bits. 0.0 and 0.5 do not qualify, and
  // 9223372036854775808 is one too large, so all three read as -1, as does a missing code; the
  // smallest 64-bit value still fits and is shown in full. A msg that is not a string becomes
  // empty.
  const Case cases[] = {
      {R"({"code":0.0,"msg":"m"})", "error: 飞书换 token 被拒：code=-1 msg=m"},
      {R"({"code":0.5})", "error: 飞书换 token 被拒：code=-1 msg="},
      {R"({"code":9223372036854775808,"msg":7})", "error: 飞书换 token 被拒：code=-1 msg="},
      {R"({"code":-9223372036854775808})", "error: 飞书换 token 被拒：code=-9223372036854775808 msg="},
      {R"({"msg":"no code"})", "error: 飞书换 token 被拒：code=-1 msg=no code"},
      {R"({"code":0,"tenant_access_token":5})", "error: 飞书返回里没有 tenant_access_token"},
  };
  for (const Case& c : cases) {
    fake_->script("POST", kTokenPath, {.body = c.answer});
    EXPECT_EQ(token(), c.shown) << c.answer;
  }

  // The largest expire keeps the token for good; the smallest leaves it
  // stale at once. Neither sum wraps.
  fake_->script("POST", kTokenPath,
                {.body = R"({"code":0,"tenant_access_token":"t-min","expire":-9223372036854775808})"});
  EXPECT_EQ(token(), "t-min");
  // The count is taken after t-min was fetched. One more request for t-max then proves that t-min
  // was not reused.
  const size_t before = token_requests();
  fake_->script("POST", kTokenPath,
                {.body = R"({"code":0,"tenant_access_token":"t-max","expire":9223372036854775807})"});
  EXPECT_EQ(token(), "t-max");
  EXPECT_EQ(token_requests(), before + 1);
  // Far in the future but still below the capped expiry. Had the sum wrapped to a negative number,
  // the token would be stale here and a third request would follow.
  now = std::numeric_limits<int64_t>::max() / 2;
  EXPECT_EQ(token(), "t-max");
  EXPECT_EQ(token_requests(), before + 1);
}

TEST_F(Feishu, TokenFailuresAndTheProxyRoad) {
  struct Case {
    FakeOutside::Answer answer;
    std::string shown;
  };
  // The last row is accepted despite its status of 400, because the code in the body decides and
  // not the HTTP status.
  const Case cases[] = {
      {{.body = R"({"code":0})"}, "error: 飞书返回里没有 tenant_access_token"},
      {{.body = "<html>"}, "error: 飞书换 token 的返回不是 JSON: "},
      {{.drop = true}, "error: 请求飞书换 token 失败（网络不通？）: "},
      {{.status = 400, .body = R"({"code":0,"tenant_access_token":"t3","expire":-5})"}, "t3"},
  };
  for (const Case& c : cases) {
    fake_->script("POST", kTokenPath, c.answer);
    // The token() after << runs only when the check fails, so each passing row makes exactly one
    // request. Four rows and the call below give the 5 counted there.
    EXPECT_TRUE(token().starts_with(c.shown)) << token();
  }
  EXPECT_EQ(token(), "t3");
  EXPECT_EQ(token_requests(), 5u);  // the negative expire was stale at once

  env->unset("TAMRISK_FEISHU_APP_ID");
  // Without the app id the secret alone is no use, and the look-up goes on to the key file. The
  // stale t3 is not handed out instead.
  EXPECT_TRUE(token().starts_with("error: 找不到飞书密钥文件（找了："));
  // The same fake now plays the proxy. On this road no app credentials are needed: the body is an
  // empty object and the proxy's own token goes in the Authorization header.
  env->set("TAMRISK_API_PROXY", fake_->base());
  env->set("TAMRISK_API_PROXY_TOKEN", "pt");
  EXPECT_EQ(token(), "t-fake-tenant-token");
  auto seen = fake_->requests_to("/v1/feishu/token");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].body, "{}");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer pt");
}

TEST_F(Feishu, ReserveAndCancel) {
  // No clock is passed, so the fixture's now has no part in this test.
  auto reserved = reserve_meeting(api_proxy::http_client(), 1'800'000'000, "周会 \"A\"", {}, cache);
  ASSERT_TRUE(reserved) << reserved.error().full_text();
  EXPECT_EQ(reserved->meeting_no, "112000358");
  EXPECT_EQ(reserved->reserve_id, "6911188411934433028");
  auto seen = fake_->requests_to("/open-apis/vc/v1/reserves/apply");
  ASSERT_EQ(seen.size(), 1u);
  // The id type follows from the "ou_" start of the owner id set in SetUp.
  EXPECT_EQ(seen[0].query, "user_id_type=open_id");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer t-fake-tenant-token");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/json; charset=utf-8");
  // The end time is sent as a string of digits, not as a number, and the quotes in the topic are
  // escaped.
  EXPECT_EQ(seen[0].body, R"({"end_time":"1800000000","meeting_settings":{"meeting_initial_type":1,)"
                          R"("topic":"周会 \"A\""},"owner_id":"ou_owner"})");

  struct Case {
    std::string body, shown;
  };
  // The meeting number may sit at the top level, in data, or in data.reserve. It must be a string,
  // so 3 counts as missing, whereas an id of 9 is merely left empty. The error lists the keys that
  // were found in sorted order, and for a nested reserve those of the inner object. Only code
  // 121003 adds the hint about end_time.
  const Case cases[] = {
      {R"({"code":0,"meeting_no":"1"})", "1||"},
      {R"({"code":0,"data":{"meeting_no":"2","url":"u"}})", "2|u|"},
      {R"({"code":0,"data":{"reserve":{"id":"r","url":"u"}}})", "error: 预约成功但返回里没有 meeting_no：id,url"},
      {R"({"code":0,"data":5})", "error: 预约成功但返回里没有 meeting_no：(不是对象)"},
      {R"({"code":0,"data":{"url":"u","meeting_no":3,"id":"r"}})", "error: 预约成功但返回里没有 meeting_no：id,meeting_no,url"},
      {R"({"code":0,"data":{"reserve":{"meeting_no":"4","id":9}}})", "4||"},
      {R"({"code":121003,"msg":"bad"})", "error: 飞书预约被拒：code=121003 msg=bad （多半是 end_time 过期或超过 30 天）"},
      {R"({"code":7,"msg":"no"})", "error: 飞书预约被拒：code=7 msg=no "},
  };
  for (const Case& c : cases) {
    fake_->script("POST", "/open-apis/vc/v1/reserves/apply", {.body = c.body});
    auto got = reserve_meeting(api_proxy::http_client(), 1'800'000'000, "t", {}, cache);
    EXPECT_EQ(got ? got->meeting_no + "|" + got->url + "|" + got->reserve_id : "error: " + got.error().full_text(),
              c.shown);
  }

  // The slash and the space are escaped, so the id stays a single path segment and cannot point to
  // another address.
  EXPECT_TRUE(cancel_reservation(api_proxy::http_client(), "69/11 x", {}, cache));
  auto deleted = fake_->requests_to("/open-apis/vc/v1/reserves/69%2F11%20x");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].method, "DELETE");
  EXPECT_TRUE(deleted[0].body.empty());
  fake_->script("DELETE", "/open-apis/vc/v1/reserves/*", {.body = R"({"code":1,"msg":"gone"})"});
  auto refused = cancel_reservation(api_proxy::http_client(), "r", {}, cache);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "飞书取消被拒：code=1 msg=gone");
  // One reservation, the eight table rows and two cancellations make eleven calls on a single
  // token, refusals included: a refused call does not drop the cached token.
  EXPECT_EQ(token_requests(), 1u);  // every call used the cached token
}

}  // namespace
}  // namespace tamrisk::feishu
