// The Feishu meeting routes through the assembled router, Feishu played by
// the fake outside service: the columns each route sets and clears, and
// every refusal before Feishu is asked.
#include <gtest/gtest.h>

// The shared fixture's sign_up has an unbraced EXPECT_TRUE under an if.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-else"
#include "support/api_fixture.h"
#pragma GCC diagnostic pop
#include "json/reader.h"
#include "store/tasks.h"
#include "store/tasks_fixture.h"
#include "support/fake_outside.h"
#include "support/outside_env.h"
#include "support/test_sql.h"

namespace tamrisk::routes {
namespace {

TEST(FeishuMeetingRoutes, ReserveThenCancelAndEveryRefusal) {
  auto fake = testing::FakeOutside::start();
  ASSERT_TRUE(fake);
  testing::OutsideEnv env(fake->base());
  env.set("TAMRISK_FEISHU_APP_ID", "cli");
  env.set("TAMRISK_FEISHU_APP_SECRET", "sec");
  testing::ApiFixture fx;
  const std::string owner = fx.sign_up("a@x.test", true);
  const std::string viewer = fx.sign_up("v@x.test", false, "viewer");
  const int64_t now = domain::now_ms();
  auto add = [&](const std::string& id, std::optional<int64_t> start, std::optional<int64_t> end,
                 domain::Visibility visibility = domain::Visibility::Shared, std::string creator = "") {
    domain::Task t = testing::make_task(id, "周会", start, end);
    t.visibility = visibility;
    t.created_by = creator.empty() ? fx.user_ids["a@x.test"] : creator;
    auto conn = fx.db.write();
    ASSERT_TRUE(tasks::insert(conn, t));
  };
  add("task-12345678", now + 3'600'000, now + 7'200'000);
  add("start-only", now + 3'600'000, std::nullopt);
  add("no-time", std::nullopt, std::nullopt);
  add("ended", now - 7'200'000, now - 3'600'000);
  add("far", now + 3'600'000, now + 31LL * 86'400'000);
  add("hidden", now + 3'600'000, now + 7'200'000, domain::Visibility::Private, fx.user_ids["v@x.test"]);
  auto columns = [&](const std::string& id) {
    auto conn = fx.db.read();
    return testing::scalar_text(conn, "SELECT COALESCE(meeting_no, 'NULL') || '|' || COALESCE(meeting_url, 'NULL') || "
                                      "'|' || COALESCE(reserve_id, 'NULL') || '|' || version FROM task WHERE id = '" +
                                          id + "'");
  };
  auto error_of = [](const server::Response& r) { return json::parse(r.body)->find("error")->as_string(); };

  testing::LogCapture log;
  auto reserved = fx.call("POST", "/api/tasks/task-12345678/feishu-meeting", "", owner);
  ASSERT_EQ(reserved.status, 200) << reserved.body;
  EXPECT_EQ(reserved.body, R"({"meetingNo":"112000358","url":"https://vc.feishu.cn/j/337736498"})");
  EXPECT_EQ(columns("task-12345678"), "112000358|https://vc.feishu.cn/j/337736498|6911188411934433028|3");
  EXPECT_EQ(log.count("已给活动 task-123 预约飞书会议 112000358"), 1u);
  const std::string end_time = std::to_string((now + 7'200'000) / 1000);
  EXPECT_NE(fake->requests_to("/open-apis/vc/v1/reserves/apply").at(0).body.find("\"end_time\":\"" + end_time + "\""),
            std::string::npos);
  EXPECT_EQ(fx.call("POST", "/api/tasks/start-only/feishu-meeting", "", owner).status, 200);

  auto cancelled = fx.call("POST", "/api/tasks/task-12345678/feishu-meeting/cancel", "", owner);
  ASSERT_EQ(cancelled.status, 200) << cancelled.body;
  EXPECT_EQ(cancelled.body, R"({"ok":true})");
  EXPECT_EQ(columns("task-12345678"), "|||5");
  EXPECT_EQ(fake->requests_to("/open-apis/vc/v1/reserves/6911188411934433028").size(), 1u);
  EXPECT_EQ(log.count("已取消活动 task-123 的飞书预约 6911188411934433028"), 1u);

  struct Case {
    std::string path, token;
    int status;
    std::string error;
  };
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
  const size_t before = fake->requests().size();
  for (const Case& c : cases) {
    auto r = fx.call("POST", c.path, "", c.token);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(error_of(r), c.error) << c.path;
  }
  EXPECT_EQ(fake->requests().size(), before);

  fake->script("POST", "/open-apis/vc/v1/reserves/apply", {.body = R"({"code":7,"msg":"no"})"});
  auto refused = fx.call("POST", "/api/tasks/task-12345678/feishu-meeting", "", owner);
  EXPECT_EQ(refused.status, 502);
  EXPECT_EQ(error_of(refused), "飞书预约被拒：code=7 msg=no ");
  EXPECT_EQ(columns("task-12345678"), "|||5");
}

}  // namespace
}  // namespace tamrisk::routes
