// The Feishu meeting routes through the assembled router, Feishu played by
// the fake outside service: the columns each route sets and clears, and
// every refusal before Feishu is asked.
#include <gtest/gtest.h>

// The shared fixture's sign_up has an unbraced EXPECT_TRUE under an if.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-else"
#include "support/api_fixture.h"
#pragma GCC diagnostic pop
#include "domain/clock.h"
#include "json/reader.h"
#include "store/tasks.h"
#include "store/tasks_fixture.h"
#include "support/fake_outside.h"
#include "support/outside_env.h"
#include "support/test_sql.h"

namespace tamrisk::routes {
namespace {

using testing::error_of;

// One task runs through reserve, cancel and a failed second reserve, so each step starts from the
// columns the step before left. The refusal table sits between them and relies on the cancel
// having emptied the reservation.
TEST(FeishuMeetingRoutes, ReserveThenCancelAndEveryRefusal) {
  auto fake = testing::FakeOutside::start();
  ASSERT_TRUE(fake);
  testing::OutsideEnv env(fake->base());
  env.set("TAMRISK_FEISHU_APP_ID", "cli");
  env.set("TAMRISK_FEISHU_APP_SECRET", "sec");
  testing::ApiFixture fx;
  const std::string owner = fx.sign_up("a@x.test", true);
  const std::string viewer = fx.sign_up("v@x.test", false, "viewer");
  const int64_t now = fx.clock.now_ms();
  // An empty creator stands for the owner's user id, looked up when the lambda runs, so the
  // accounts have to be signed up before the first add. The ASSERT leaves only the lambda on
  // failure, not the test.
  auto add = [&](const std::string& id, std::optional<int64_t> start, std::optional<int64_t> end,
                 domain::Visibility visibility = domain::Visibility::Shared, std::string creator = "") {
    domain::Task t = testing::make_task(id, "周会", start, end);
    t.visibility = visibility;
    t.created_by = creator.empty() ? fx.user_ids["a@x.test"] : creator;
    auto conn = fx.db.write();
    ASSERT_TRUE(tasks::insert(conn, t));
  };
  add("task-12345678", now + 3'600'000, now + 7'200'000);
  // A missing end is no ground for refusal: this task is reserved with a 200 further down, while
  // the one without any time gets a 400.
  add("start-only", now + 3'600'000, std::nullopt);
  add("no-time", std::nullopt, std::nullopt);
  add("ended", now - 7'200'000, now - 3'600'000);
  // Starts in an hour but ends 31 days out, so the 30-day limit is seen to apply to the end of the
  // task and not to its start.
  add("far", now + 3'600'000, now + 31LL * 86'400'000);
  // Private to the viewer, so to the owner it must look like a task that does not exist: a 404,
  // not a 403.
  add("hidden", now + 3'600'000, now + 7'200'000, domain::Visibility::Private, fx.user_ids["v@x.test"]);
  // In SQL one NULL operand makes a whole || chain NULL, hence the COALESCE on each meeting
  // column. It also tells a NULL column, printed as NULL, from an empty one, printed as nothing.
  // The version comes last, so a write that changes no meeting column still shows.
  auto columns = [&](const std::string& id) {
    auto conn = fx.db.read();
    return testing::scalar_text(conn, "SELECT COALESCE(meeting_no, 'NULL') || '|' || COALESCE(meeting_url, 'NULL') || "
                                      "'|' || COALESCE(reserve_id, 'NULL') || '|' || version FROM task WHERE id = '" +
                                          id + "'");
  };

  testing::LogCapture log;
  auto reserved = fx.call("POST", "/api/tasks/task-12345678/feishu-meeting", "", owner);
  ASSERT_EQ(reserved.status, 200) << reserved.body;
  EXPECT_EQ(reserved.body, R"({"meetingNo":"112000358","url":"https://vc.feishu.cn/j/337736498"})");
  // The third field is Feishu's reservation id, kept because the cancel needs it. The version is 3
  // here and 5 after the cancel, so a cancel raises it by two.
  EXPECT_EQ(columns("task-12345678"), "112000358|https://vc.feishu.cn/j/337736498|6911188411934433028|3");
  // The log line carries just the first eight characters of the task id: task-12345678 is written
  // as task-123.
  EXPECT_EQ(log.count("已给活动 task-123 预约飞书会议 112000358"), 1u);
  // Feishu is sent the end in whole seconds, as a quoted string and not as a JSON number, so the
  // milliseconds are divided by 1000 and the quotes are part of the text searched for.
  const std::string end_time = std::to_string((now + 7'200'000) / 1000);
  EXPECT_NE(fake->requests_to("/open-apis/vc/v1/reserves/apply").at(0).body.find("\"end_time\":\"" + end_time + "\""),
            std::string::npos);
  EXPECT_EQ(fx.call("POST", "/api/tasks/start-only/feishu-meeting", "", owner).status, 200);

  auto cancelled = fx.call("POST", "/api/tasks/task-12345678/feishu-meeting/cancel", "", owner);
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.body, R"({"ok":true})");
  // The cancel writes empty strings, not NULL, into the three columns; a NULL would print as the
  // word NULL here.
  EXPECT_EQ(columns("task-12345678"), "|||5");
  // The id in this path is the one stored by the reservation, which shows that the cancel reads it
  // back from the row.
  EXPECT_EQ(fake->requests_to("/open-apis/vc/v1/reserves/6911188411934433028").size(), 1u);
  EXPECT_EQ(log.count("已取消活动 task-123 的飞书预约 6911188411934433028"), 1u);

  struct Case {
    std::string path, token;
    int status;
    std::string error;
  };
  // The first case repeats the cancel that has just succeeded: with the reservation id emptied
  // there is nothing to cancel. The last uses a task the owner could reserve, so the viewer's role
  // is the sole reason for its 403.
  const Case cases[] = {
      {"/api/tasks/task-12345678/feishu-meeting/cancel", owner, 400,
       "这场会议不是 Tamrisk 预约的（没有预约 ID）—— 请到飞书客户端里取消，或者直接清掉会议号"},
      {"/api/tasks/missing/feishu-meeting", owner, 404, "任务不存在：missing"},
      {"/api/tasks/hidden/feishu-meeting/cancel", owner, 404, "任务不存在：hidden"},
      {"/api/tasks/no-time/feishu-meeting", owner, 400, "这条活动没有时间，预约不了会议 —— 先给它定个时间"},
      {"/api/tasks/ended/feishu-meeting", owner, 400, "这条活动已经结束了，预约不了会议"},
      {"/api/tasks/far/feishu-meeting", owner, 400, "飞书最多只能预约 30 天以内的会议 —— 这条活动太远了"},
      {"/api/tasks/task-12345678/feishu-meeting", viewer, 403, "你是只读成员，不能修改日程"},
  };
  // Counted before the loop and compared after it, so a refusal that had first asked Feishu, even
  // for a token, would show as a larger number.
  const size_t before = fake->requests().size();
  for (const Case& c : cases) {
    auto r = fx.call("POST", c.path, "", c.token);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(error_of(r), c.error) << c.path;
  }
  EXPECT_EQ(fake->requests().size(), before);

  // A body with a non-zero code counts as a refusal and becomes a 502 carrying Feishu's code and
  // msg. The message ends in a space after the msg, which the comparison includes. The columns,
  // version 5 among them, must stay as the cancel left them.
  fake->script("POST", "/open-apis/vc/v1/reserves/apply", {.body = R"({"code":7,"msg":"no"})"});
  auto refused = fx.call("POST", "/api/tasks/task-12345678/feishu-meeting", "", owner);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(error_of(refused), "飞书预约被拒：code=7 msg=no ");
  EXPECT_EQ(columns("task-12345678"), "|||5");
}

// The clock stands still half a second into a second, far past any token
// an earlier test left in the process's cache, so instants compare in whole
// seconds and the first Feishu call fetches a token of its own.
constexpr int64_t kNowMs = 4'000'000'000'500;
// Integer division drops the half second: 4'000'000'000'500 ms becomes 4'000'000'000 s.
constexpr int64_t kNowSecs = kNowMs / 1000;
// 30 days of 86'400 seconds each.
constexpr int64_t kThirtyDaysSecs = 2'592'000;

// An instant later than every token a test of this process can have cached:
// each call stands days after the one before (and after kNowMs).
int64_t past_every_cached_token() {
  // Static, so the value carries over from one test to the next within the process. The first call
  // gives kNowMs plus ten days, the second plus twenty; a local value would hand two tests the
  // same instant, and the later one could meet the earlier one's token.
  static int64_t next = kNowMs;
  next += 10 * domain::kDayMs;
  return next;
}

// Members are destroyed in reverse order, so the application in fx goes first, then the
// environment, then the fake service both point at. Since fx is built before SetUp sets the
// environment, these tests need the Feishu settings to be read when a route is called, not when
// the router is built.
class FeishuMeetings : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock is set before the sign-up, so the owner's session belongs to the same time as the
    // calls made with it.
    fx.clock.set(kNowMs);
    fake = testing::FakeOutside::start();
    ASSERT_TRUE(fake);
    env.emplace(fake->base());
    env->set("TAMRISK_FEISHU_APP_ID", "cli");
    env->set("TAMRISK_FEISHU_APP_SECRET", "sec");
    owner = fx.sign_up("a@x.test", true);
  }
  // The task started a minute ago, so what decides between acceptance and refusal is the end
  // passed in; having begun is no obstacle.
  void add(const std::string& id, std::optional<int64_t> end_ms) {
    domain::Task t = testing::make_task(id, "周会", kNowMs - 60'000, end_ms);
    t.visibility = domain::Visibility::Shared;
    t.created_by = fx.user_ids["a@x.test"];
    auto conn = fx.db.write();
    ASSERT_TRUE(tasks::insert(conn, t));
  }
  // An empty token means the owner, so this helper cannot make a call without a session. The
  // action is appended to the path: empty reserves, "/cancel" cancels.
  server::Response post(const std::string& id, std::string_view action = "", const std::string& token = {}) {
    return fx.call("POST", "/api/tasks/" + id + "/feishu-meeting" + std::string(action), "",
                   token.empty() ? owner : token);
  }
  // Leaves the version out, unlike the lambda of the same name above, so these tests compare the
  // meeting columns alone.
  std::string columns(const std::string& id) {
    auto conn = fx.db.read();
    return testing::scalar_text(conn, "SELECT COALESCE(meeting_no, 'NULL') || '|' || COALESCE(meeting_url, 'NULL') "
                                      "|| '|' || COALESCE(reserve_id, 'NULL') FROM task WHERE id = '" + id + "'");
  }

  std::unique_ptr<testing::FakeOutside> fake;
  std::optional<testing::OutsideEnv> env;
  testing::ApiFixture fx;
  std::string owner;
};

// Limits in seconds, with now at 4'000'000'000: an end at 4'002'592'000 s and 999 ms still counts
// as thirty days ahead, while 4'002'592'001 s is refused. An end 499 ms after now falls in the
// same second and counts as over.
TEST_F(FeishuMeetings, TheEndIsComparedInWholeSecondsUpToThirtyDaysAhead) {
  add("last-second", (kNowSecs + kThirtyDaysSecs) * 1000 + 999);
  add("one-too-far", (kNowSecs + kThirtyDaysSecs + 1) * 1000);
  add("this-second", kNowSecs * 1000 + 999);  // later than now, but within its second
  struct Case {
    std::string id;
    int status;
    std::string error;
  };
  const Case cases[] = {
      {"one-too-far", 400, "飞书最多只能预约 30 天以内的会议 —— 这条活动太远了"},
      {"this-second", 400, "这条活动已经结束了，预约不了会议"},
  };
  for (const Case& c : cases) {
    auto r = post(c.id);
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_EQ(error_of(r), c.error) << c.id;
  }
  // Not even a token was asked for, so both refusals come before the first contact with Feishu.
  EXPECT_TRUE(fake->requests().empty());

  auto accepted = post("last-second");
  ASSERT_EQ(accepted.status, 200) << accepted.body;
  auto applied = fake->requests_to("/open-apis/vc/v1/reserves/apply");
  ASSERT_EQ(applied.size(), 1u);
  // The 999 ms are cut off, not rounded up: Feishu is sent 4002592000.
  EXPECT_NE(applied[0].body.find("\"end_time\":\"" + std::to_string(kNowSecs + kThirtyDaysSecs) + "\""),
            std::string::npos)
      << applied[0].body;
}

// Reserving twice replaces the number and the link, but an answer without an id must not wipe the
// stored one, or the earlier reservation could no longer be cancelled.
TEST_F(FeishuMeetings, AnAnswerWithoutAnIdKeepsTheEarlierReservation) {
  add("weekly", kNowMs + 3'600'000);
  ASSERT_EQ(post("weekly").status, 200);
  fake->script("POST", "/open-apis/vc/v1/reserves/apply",
               {.body = R"({"code":0,"data":{"reserve":{"meeting_no":"222","url":"https://vc.feishu.cn/j/2"}}})"});
  auto again = post("weekly");
  ASSERT_EQ(again.status, 200) << again.body;
  EXPECT_EQ(again.body, R"({"meetingNo":"222","url":"https://vc.feishu.cn/j/2"})");
  EXPECT_EQ(columns("weekly"), "222|https://vc.feishu.cn/j/2|6911188411934433028");

  // The cancel cancels that earlier reservation, then nothing is left to cancel.
  ASSERT_EQ(post("weekly", "/cancel").status, 200);
  EXPECT_EQ(fake->requests_to("/open-apis/vc/v1/reserves/6911188411934433028").size(), 1u);
  EXPECT_EQ(columns("weekly"), "||");
  auto second = post("weekly", "/cancel");
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(error_of(second), "这场会议不是 Tamrisk 预约的（没有预约 ID）—— 请到飞书客户端里取消，或者直接清掉会议号");
}

TEST_F(FeishuMeetings, ADeletedTaskIsNotFoundBeforeFeishuIsAsked) {
  add("gone", kNowMs + 3'600'000);
  {
    auto conn = fx.db.write();
    // With a reservation id in place the cancel cannot be refused for the lack of one, so its 404
    // comes from the deletion.
    ASSERT_TRUE(tasks::set_reserve_id(conn, "gone", "r-1"));
    ASSERT_TRUE(tasks::soft_delete(conn, "gone").value());
  }
  for (std::string_view action : {"", "/cancel"}) {
    auto r = post("gone", action);
    EXPECT_EQ(r.status, 404) << action;
    EXPECT_EQ(error_of(r), "任务不存在：gone") << action;
  }
  EXPECT_TRUE(fake->requests().empty());
}

// A refusal, an answer that is not JSON, a dropped connection and missing credentials each give a
// 502 with wording of their own, and none of them may touch the stored reservation.
TEST_F(FeishuMeetings, FeishuFailuresAreBadGatewayAndLeaveTheColumns) {
  add("weekly", kNowMs + 3'600'000);
  add("blank-id", kNowMs + 3'600'000);
  {
    auto conn = fx.db.write();
    // A reservation id of nothing but white space counts as none, so the cancel answers 400
    // without naming it to Feishu.
    ASSERT_TRUE(tasks::set_reserve_id(conn, "blank-id", " \t"));
  }
  auto blank = post("blank-id", "/cancel");
  EXPECT_EQ(blank.status, 400);
  EXPECT_NE(error_of(blank).find("没有预约 ID"), std::string::npos);

  ASSERT_EQ(post("weekly").status, 200);
  // Taken once after the successful reservation; the comparisons below hold the failed calls to
  // it.
  const std::string reserved = columns("weekly");
  fake->script("DELETE", "/open-apis/vc/v1/reserves/*", {.body = R"({"code":1,"msg":"gone"})"});
  auto refused = post("weekly", "/cancel");
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(error_of(refused), "飞书取消被拒：code=1 msg=gone");
  fake->script("DELETE", "/open-apis/vc/v1/reserves/*", {.body = "<html>"});
  auto not_json = post("weekly", "/cancel");
  EXPECT_EQ(not_json.status, 502);
  EXPECT_TRUE(error_of(not_json).starts_with("飞书取消预约的返回不是 JSON: ")) << error_of(not_json);
  fake->script("POST", "/open-apis/vc/v1/reserves/apply", {.drop = true});
  auto dropped = post("weekly");
  EXPECT_EQ(dropped.status, 502);
  EXPECT_TRUE(error_of(dropped).starts_with("请求飞书预约会议失败: ")) << error_of(dropped);
  EXPECT_EQ(columns("weekly"), reserved);

  // Once no cached token is fresh, a missing app credential is the answer
  // (a session of that time calls).
  fx.clock.set(past_every_cached_token());
  const std::string editor = fx.sign_up("e@x.test");
  // The secret stays set: one missing half is enough to send the lookup on to the key file, whose
  // absence is then the answer.
  env->unset("TAMRISK_FEISHU_APP_ID");
  // Drops the requests recorded so far, so that the empty list below speaks of the next call
  // alone.
  fake->reset();
  auto no_credentials = post("weekly", "/cancel", editor);
  EXPECT_EQ(no_credentials.status, 502);
  EXPECT_TRUE(error_of(no_credentials).starts_with("找不到飞书密钥文件（找了：")) << error_of(no_credentials);
  EXPECT_TRUE(fake->requests().empty());
  EXPECT_EQ(columns("weekly"), reserved);
}

// Direct mode over TLS: the token and the reservation both go to Feishu's
// own host, trusted through the test CA. Its clock stands past every cached
// token, so the token is fetched over TLS too.
TEST(FeishuMeetingsTls, TokenAndReservationGoOverTls) {
  const int64_t now = past_every_cached_token();
  auto fake = testing::FakeOutside::start({.tls = true});
  ASSERT_TRUE(fake);
  testing::OutsideEnv env(fake->base(), fake->ca_file());
  env.set("TAMRISK_FEISHU_APP_ID", "cli");
  env.set("TAMRISK_FEISHU_APP_SECRET", "sec");
  testing::ApiFixture fx;
  fx.clock.set(now);
  const std::string owner = fx.sign_up("a@x.test", true);
  {
    domain::Task t = testing::make_task("tls-task", "周会", now + 3'600'000, now + 7'200'000);
    auto conn = fx.db.write();
    ASSERT_TRUE(tasks::insert(conn, t));
  }
  // A token text of its own, so the Authorization headers below can only match if this answer was
  // used and not a token left from another test.
  fake->script("POST", "/open-apis/auth/v3/tenant_access_token/internal",
               {.body = R"({"code":0,"tenant_access_token":"t-over-tls","expire":7200})"});
  auto reserved = fx.call("POST", "/api/tasks/tls-task/feishu-meeting", "", owner);
  ASSERT_EQ(reserved.status, 200) << reserved.body;
  EXPECT_EQ(reserved.body, R"({"meetingNo":"112000358","url":"https://vc.feishu.cn/j/337736498"})");
  auto token_requests = fake->requests_to("/open-apis/auth/v3/tenant_access_token/internal");
  ASSERT_EQ(token_requests.size(), 1u);
  EXPECT_EQ(token_requests[0].body, R"({"app_id":"cli","app_secret":"sec"})");
  auto applied = fake->requests_to("/open-apis/vc/v1/reserves/apply");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ(applied[0].header("Authorization"), "Bearer t-over-tls");

  auto cancelled = fx.call("POST", "/api/tasks/tls-task/feishu-meeting/cancel", "", owner);
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  auto deleted = fake->requests_to("/open-apis/vc/v1/reserves/6911188411934433028");
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0].header("Authorization"), "Bearer t-over-tls");
  // The cancel runs at the same clock time as the reservation, well within the token's 7200
  // seconds, so it makes no second token request.
  EXPECT_EQ(fake->requests_to("/open-apis/auth/v3/tenant_access_token/internal").size(), 1u);  // reused
}

}  // namespace
}  // namespace tamrisk::routes
