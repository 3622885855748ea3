// Agent invitations and meeting booking: finding a member's account, the
// in-app invitation, and the earliest common free stretch of a window.
#include <gtest/gtest.h>

#include "support/agent_fixture.h"
#include "support/local_zone.h"

namespace tamrisk::agent_api {
namespace {

using domain::Visibility;
using testing::AgentFixture;
using testing::exec;
using testing::scalar_i64;
using testing::scalar_text;

// Times in these tests are in milliseconds: an hour is 3'600'000, and a minute is written as
// 60'000 below.
constexpr int64_t kHour = 3'600'000;
constexpr int64_t kFrom = 1'767'225'600'000;

// Each test starts with one agent tied to the owner's account and one member, ann, who can be
// invited because an account carries her name. Neither has a task yet, so any busy time comes from
// the test itself.
class AgentMeetings : public AgentFixture, public ::testing::Test {
 protected:
  AgentMeetings() {
    sign_up("owner@x", true);
    agent = redeemed_agent("owner@x");
    // Accounts are named after their e-mail; the member "ann@x" is ann's.
    sign_up("ann@x");
    ann = add_member("ann@x");
  }

  // Despite its name this can also make private tasks, through visibility. The assignee and
  // participants are member ids, while creator is an account id, so ann appears as `ann` in the
  // first two and as user_ids["ann@x"] in the last.
  std::string shared_task(std::optional<std::string> assignee = std::nullopt,
                          std::vector<std::string> participants = {}, int64_t start = kFrom,
                          std::optional<int64_t> end = kFrom + kHour,
                          Visibility visibility = Visibility::Shared,
                          std::optional<std::string> creator = std::nullopt) {
    domain::Task task;
    task.start_at = start;
    task.end_at = end;
    task.assignee_id = std::move(assignee);
    task.participants = std::move(participants);
    task.visibility = visibility;
    task.created_by = std::move(creator);
    return add_task(task);
  }

  // The text in extra is pasted in just before the closing brace, so it must be empty or begin
  // with a comma. The default window of eight hours starts at kFrom. The status is left for the
  // caller to check.
  server::Response book(const std::string& extra, int64_t from = kFrom, int64_t to = kFrom + 8 * kHour) {
    return call("POST", "/api/agent/book-meeting",
                "{\"memberId\":\"" + ann + "\",\"from\":" + std::to_string(from) +
                    ",\"to\":" + std::to_string(to) + extra + "}",
                agent.token);
  }

  testing::TestAgent agent;
  // Ann's member id; her account id is user_ids["ann@x"].
  std::string ann;
};

// Repeating an invitation is harmless: the second call answers the id of the first and adds no
// row.
TEST_F(AgentMeetings, InviteTwiceAnswersTheSamePendingInvitation) {
  auto task = shared_task();
  const std::string body = "{\"taskId\":\"" + task + "\",\"memberId\":\"" + ann + "\"}";
  auto first = call("POST", "/api/agent/invites", body, agent.token);
  ASSERT_EQ(first.status, 200) << first.body;
  auto id = body_json(first).find("id")->as_string();
  EXPECT_EQ(first.body, "{\"id\":\"" + id + "\",\"mailed\":false,\"status\":\"pending\"}");
  auto second = call("POST", "/api/agent/invites", body, agent.token);
  EXPECT_EQ(body_json(second).find("id")->as_string(), id);
  auto conn = db.read();
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM task_invite"), 1);
  // The invitation is stored against the account found for the member, not against the member id
  // that was sent.
  EXPECT_EQ(scalar_text(conn, "SELECT user_id FROM task_invite"), user_ids["ann@x"]);
  // Both calls are audited, the repeated one too, so two audit rows stand beside one invitation.
  EXPECT_EQ(audit_rows("action = 'invites:create' AND target = '" + task + "' AND note = 'ann@x'"), 2);
}

TEST_F(AgentMeetings, InviteRefusals) {
  sign_up("twin@x");
  auto twin_member = add_member("twin@x");
  {
    auto conn = db.write();  // a second account of the same display name
    // The account gets another e-mail but the display name "twin@x", so looking up the member by
    // name finds two accounts and cannot choose. value() makes a failed setup show here and not as
    // a wrong message later.
    auth::create_user(conn, "twin2@x", "twin@x", "password1", false, 0).value();
  }
  auto nobody = add_member("nobody");
  auto live = shared_task();
  // Created by ann's account, so the agent may not see it. The answer is the same 404 as for an id
  // that does not exist, which keeps its existence hidden. The agent's own private task below gets
  // a 400 that names the real reason.
  auto foreign_private = shared_task(std::nullopt, {}, kFrom, kFrom + kHour, Visibility::Private,
                                     user_ids["ann@x"]);
  auto own_private = shared_task(std::nullopt, {}, kFrom, kFrom + kHour, Visibility::Private,
                                 agent.user_id);
  struct Case {
    std::string task, member;
    int status;
    std::string message;
  } cases[] = {
      {live, "missing", 400, "这个 tamrisker 不存在"},
      {live, twin_member, 400, "有 2 个账号都叫「twin@x」——先请主人在设置里改名"},
      {live, nobody, 400, "「nobody」还没有 Tamrisk 账号，收不到系统内邀请"},
      {"missing", ann, 404, "这条活动不存在"},
      {foreign_private, ann, 404, "这条活动不存在"},
      {own_private, ann, 400, "私密活动不能邀请别人 —— 先改成「共享」"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto response = call("POST", "/api/agent/invites",
                         "{\"taskId\":\"" + c.task + "\",\"memberId\":\"" + c.member + "\"}", agent.token);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(error_of(response), c.message);
  }
  // Checked once after the loop: none of the refusals may leave an invitation or an audit row.
  auto conn = db.read();
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM task_invite"), 0);
  EXPECT_EQ(audit_rows(), 0);
}

// Measured from kFrom, ann is busy from 0 to 1 h and the agent from -1 to 2 h, so the first common
// gap opens at 2 h. The three tasks that must not count all start at 2 h, where the meeting is
// expected: counting the stranger's would push it to 4 h, ann's private one to 3 h.
TEST_F(AgentMeetings, BookingTakesTheFirstCommonGapAfterBusyTasks) {
  // The member is busy for the first hour, the agent from before the window
  // into its second hour; a task of neither, a private task of another
  // account and a task without an end do not count.
  shared_task(std::nullopt, {ann}, kFrom, kFrom + kHour);
  shared_task(agent.member_id, {}, kFrom - kHour, kFrom + 2 * kHour);
  shared_task(add_member("someone"), {}, kFrom + 2 * kHour, kFrom + 4 * kHour);
  shared_task(std::nullopt, {ann}, kFrom + 2 * kHour, kFrom + 3 * kHour, Visibility::Private,
              user_ids["ann@x"]);
  shared_task(ann, {}, kFrom + 2 * kHour, std::nullopt);
  auto response = book(",\"durationMinutes\":45");
  ASSERT_EQ(response.status, 200) << response.body;
  auto body = body_json(response);
  EXPECT_EQ(body.find("startAt")->as_int(), kFrom + 2 * kHour);
  EXPECT_EQ(body.find("endAt")->as_int(), kFrom + 2 * kHour + 45 * 60'000);
  EXPECT_EQ(body.find("title")->as_string(), "和 ann@x 的会");
  EXPECT_EQ(body.find("note")->as_string(), "已邀请 ann@x");
  const std::string id = body.find("taskId")->as_string();
  auto conn = db.read();
  EXPECT_EQ(scalar_text(conn, "SELECT kind || origin || visibility || status || assignee_id FROM task "
                              "WHERE id = '" + id + "'"),
            "meetingagentsharedtodo" + agent.member_id);
  // The inner ORDER BY rowid hands the rows over in the order they were stored: the agent first,
  // then the invited member.
  EXPECT_EQ(scalar_text(conn, "SELECT group_concat(member_id) FROM (SELECT member_id FROM "
                              "task_participant WHERE task_id = '" + id + "' ORDER BY rowid)"),
            agent.member_id + "," + ann);
  EXPECT_EQ(scalar_text(conn, "SELECT id FROM task_invite WHERE task_id = '" + id + "'"),
            body.find("inviteId")->as_string());
  // One booking leaves two audit rows, one for the task and one for the invitation.
  EXPECT_EQ(audit_rows("action = 'tasks:create' AND note = 'book-meeting'"), 1);
  EXPECT_EQ(audit_rows("action = 'invites:create' AND target = '" + id + "'"), 1);
}

TEST_F(AgentMeetings, BookingSkipsEveryOccurrenceOfARepeatingTask) {
  // The zone object lives until the test ends, so the booking below runs under it.
  testing::LocalZone zone("Asia/Shanghai");
  // Ann's daily stand-up began a week ago; today's occurrence fills the
  // window's first two hours, so the meeting goes after it.
  const std::string standup = shared_task(std::nullopt, {ann}, kFrom - 7 * 24 * kHour,
                                          kFrom - 7 * 24 * kHour + 2 * kHour);
  {
    // shared_task has no parameter for a repeat rule, so it is set on the stored row. Without the
    // rule the task would lie a week before the window and the meeting would start at kFrom.
    auto conn = db.write();
    exec(conn, "UPDATE task SET recurring_rule = 'daily:1' WHERE id = '" + standup + "'");
  }
  auto response = book(",\"durationMinutes\":60");
  ASSERT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(body_json(response).find("startAt")->as_int(), kFrom + 2 * kHour);
}

// A missing length means 30 minutes, but an explicit 0 is a value and is raised to 5, just as 3
// is. 600 is cut to 480, which still fits the ten-hour window.
TEST_F(AgentMeetings, MeetingLengthIsHeldBetween5And480Minutes) {
  struct Case {
    std::string extra;
    int64_t minutes;
  } cases[] = {{"", 30}, {",\"durationMinutes\":0", 5}, {",\"durationMinutes\":3", 5},
               {",\"durationMinutes\":600", 480}};
  int64_t from = kFrom;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.extra);
    // Each booking in a window of its own, free for both.
    auto body = body_json(book(c.extra, from, from + 10 * kHour));
    EXPECT_EQ(body.find("startAt")->as_int(), from);
    EXPECT_EQ(body.find("endAt")->as_int() - from, c.minutes * 60'000);
    // A step of 24 hours is longer than the ten-hour window, so no earlier booking can reach into
    // the next one and move its start.
    from += 24 * kHour;
  }
}

TEST_F(AgentMeetings, BookingRefusalsWriteNothing) {
  shared_task(ann, {}, kFrom, kFrom + kHour);
  auto gone = add_member("gone");
  {
    auto conn = db.write();
    exec(conn, "UPDATE member SET deleted_at = 1 WHERE id = '" + gone + "'");
  }
  // Counted after the setup, which has already stored ann's task, so the final check compares with
  // this number and not with zero.
  const int64_t tasks_before = [&] {
    auto conn = db.read();
    return scalar_i64(conn, "SELECT COUNT(*) FROM task");
  }();
  // The windows from 0 to 5 last five milliseconds and could hold no meeting, yet the answer names
  // the member: the member is checked before a gap is sought. The blank title is an ideographic
  // space in an otherwise free hour, so only the title can be at fault.
  struct Case {
    std::string body;
    std::string message;
  } cases[] = {
      {"{\"memberId\":\"" + ann + "\",\"from\":5,\"to\":5}", "to 必须晚于 from"},
      {"{\"memberId\":\"missing\",\"from\":0,\"to\":5}", "这个 tamrisker 不存在"},
      {"{\"memberId\":\"" + gone + "\",\"from\":0,\"to\":5}", "这个 tamrisker 已被删除"},
      // The only gap is 59 minutes long.
      {"{\"memberId\":\"" + ann + "\",\"from\":" + std::to_string(kFrom - 59 * 60'000) +
           ",\"to\":" + std::to_string(kFrom + kHour) + ",\"durationMinutes\":60}",
       "这段时间里没有共同空档（可以给个更宽的窗口）"},
      {"{\"memberId\":\"" + ann + "\",\"from\":0,\"to\":" + std::to_string(kHour) +
           ",\"title\":\"\\u3000\"}",
       "标题不能为空"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto response = call("POST", "/api/agent/book-meeting", c.body, agent.token);
    EXPECT_EQ(response.status, 400);
    EXPECT_EQ(error_of(response), c.message);
  }
  auto conn = db.read();
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM task"), tasks_before);
  EXPECT_EQ(audit_rows(), 0);
}

// A missing account does not stop the booking: the task is kept, inviteId is null and the note
// says why. The title keeps its outer spaces, and the single audit row shows that no invitation
// was logged.
TEST_F(AgentMeetings, BookingAMemberWithoutAccountMakesTheTaskOnly) {
  auto loner = add_member("loner");
  auto response = call("POST", "/api/agent/book-meeting",
                       "{\"memberId\":\"" + loner + "\",\"from\":0,\"to\":" +
                           std::to_string(kHour) + ",\"title\":\" sync \"}",
                       agent.token);
  ASSERT_EQ(response.status, 200) << response.body;
  auto body = body_json(response);
  EXPECT_TRUE(body.find("inviteId")->is_null());
  EXPECT_EQ(body.find("title")->as_string(), " sync ");
  EXPECT_EQ(body.find("note")->as_string(), "活动已建，但 loner 还没有账号，邀请没发出去");
  EXPECT_EQ(audit_rows(), 1);
}

TEST_F(AgentMeetings, WindowsAtTheEndsOfTimeDoNotWrap) {
  // The distance between these two bounds does not fit in int64_t, so a plain to - from would
  // overflow. The window is free, so the meeting must start exactly at the lower bound and end
  // 28'800'000 ms later.
  auto response = book(",\"durationMinutes\":480", INT64_MIN, INT64_MAX);
  ASSERT_EQ(response.status, 200) << response.body;
  auto body = body_json(response);
  EXPECT_EQ(body.find("startAt")->as_int(), INT64_MIN);
  EXPECT_EQ(body.find("endAt")->as_int(), INT64_MIN + 480 * 60'000);
}

}  // namespace
}  // namespace tamrisk::agent_api
