// Task invitations and join requests on the assembled router: the signed-in
// lists and answers, and the public pages the mailed links open.
#include <gtest/gtest.h>

#include <thread>

#include "domain/clock.h"
#include "domain/ids.h"
#include "json/writer.h"
#include "store/join_request.h"
#include "store/mail_reply.h"
#include "store/members.h"
#include "store/task_invite.h"
#include "store/tasks.h"
#include "support/api_fixture.h"
#include "support/test_sql.h"

namespace tamrisk::routes {
namespace {

using json::Value;
using testing::scalar_i64;
using testing::scalar_text;

// Tests seed rows straight into the store through the helpers below, then drive the router with
// call and check the answer or the stored rows. gtest builds a new fixture object for each test,
// so the three accounts are signed up afresh and no test relies on another. The store, the clock
// and user_ids come from ApiFixture and are shared by the helpers and the routes, so setting the
// clock moves both the creation times written here and the expiry checks in the pages.
class Invitations : public ::testing::Test, public testing::ApiFixture {
 protected:
  Invitations() {
    // The returned string is what a test passes as call's last argument to act as that account. No
    // display name is given, and later checks count on the email address standing in for it.
    owner = sign_up("owner@x.cn", true);
    guest = sign_up("guest@x.cn");
    other = sign_up("other@x.cn");
  }

  // The task belongs to owner and is shared. A failed insert is reported but still returns the id,
  // so the test runs on after it. The write connection is released on return, before the caller
  // makes its next request.
  std::string add_task(const std::string& title, std::optional<int64_t> start = std::nullopt) {
    domain::Task t;
    t.id = domain::new_id();
    t.title = title;
    t.visibility = domain::Visibility::Shared;
    t.start_at = start;
    t.created_at = t.updated_at = clock.now_ms();
    t.created_by = user_ids["owner@x.cn"];
    auto conn = db.write();
    EXPECT_TRUE(tasks::insert(conn, t));
    return t.id;
  }

  // A pending invitation of guest@x.cn to the task; its id and token.
  domain::CreatedTaskInvite invite(const std::string& task_id, const std::string& to = "guest@x.cn") {
    // The invitation goes directly into the store in owner's name, stamped with the fixture clock.
    // Setting the clock before calling therefore fixes the expiry moment exactly.
    auto conn = db.write();
    return task_invite::create(conn, task_id, to, user_ids[to], user_ids["owner@x.cn"], clock.now_ms()).value();
  }

  // Returns the request's id, used by the signed-in routes, and its token, used by the public /r/
  // page. Creation yields just the id, so the token is read back on the same connection; the
  // doubled value() first unwraps the result of the lookup, then the optional token inside it.
  std::pair<std::string, std::string> join_request_for(const std::string& to) {
    auto conn = db.write();
    std::string id = join_request::create(conn, to, user_ids[to], user_ids["owner@x.cn"], clock.now_ms()).value();
    return {id, join_request::token_of(conn, id).value().value()};
  }

  // Reads the row itself, so a check on the stored state does not depend on how a route words its
  // answer.
  std::string status_of(const std::string& invite_id) {
    auto conn = db.read();
    return scalar_text(conn, "SELECT status FROM task_invite WHERE id = '" + invite_id + "'");
  }

  // Counts rows without looking at the task, so those of a soft-deleted task are included.
  int64_t participant_rows(const std::string& task_id) {
    auto conn = db.read();
    return scalar_i64(conn, "SELECT COUNT(*) FROM task_participant WHERE task_id = '" + task_id + "'");
  }

  // Has no filter on deleted_at, so deleted members count too; a test with one deleted and one
  // live namesake expects 2.
  int64_t members_named(const std::string& name) {
    auto conn = db.read();
    return scalar_i64(conn, "SELECT COUNT(*) FROM member WHERE display_name = '" + name + "'");
  }

  // A plain substring search over the raw body: it also finds text inside attributes and scripts,
  // and a negative check covers the whole page.
  static bool has(const server::Response& r, const std::string& text) {
    return r.body.find(text) != std::string::npos;
  }

  // Sign-in values for call, not user ids; the ids are looked up in user_ids by email.
  std::string owner, guest, other;
};

TEST_F(Invitations, TaskInvitesListedForTheTaskWithTheirReplies) {
  const std::string task = add_task("周会");
  // With no invitations the key is still there, holding an empty array.
  EXPECT_EQ(call("GET", "/api/tasks/" + task + "/invites", {}, owner).body, R"({"invites":[]})");
  // A missing task answers as a hidden one does, so neither can be told apart.
  const auto missing = call("GET", "/api/tasks/unknown/invites", {}, owner);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, R"({"error":"任务不存在：unknown"})");
  // Both creation times are pinned one millisecond apart, t and t + 1, so the order of the list is
  // certain even if the two inserts run within the same millisecond.
  const int64_t t = clock.now_ms();
  domain::CreatedTaskInvite first, second;
  {
    clock.set(t);
    first = invite(task);
  }
  {
    clock.set(t + 1);
    second = invite(task, "other@x.cn");
  }
  clock.follow_system();
  {
    auto conn = db.write();
    // The reply is tied to an invitation by its token. It is stored under the first one's, so the
    // second must come back with an empty replies array.
    mail_reply::insert(conn, first.token, "task", "guest@x.cn", "Re: 周会", "好的", "好的", clock.now_ms(),
                       "accept", clock.now_ms())
        .value();
  }
  auto list = body_json(call("GET", "/api/tasks/" + task + "/invites", {}, owner))["invites"].as_array();
  ASSERT_EQ(list.size(), 2u);
  // Newest first: the invitation made at t + 1 precedes the one made at t.
  EXPECT_EQ(list[0]["id"].as_string(), second.id);
  EXPECT_EQ(list[0]["replies"], Value::array());
  EXPECT_EQ(list[1]["inviteeName"].as_string(), "guest@x.cn");
  EXPECT_EQ(list[1]["invitedByName"].as_string(), "owner@x.cn");
  // The list exposes the first 12 characters of the token, enough to recognise it but not to open
  // the link.
  EXPECT_EQ(list[1]["tokenShort"].as_string(), first.token.substr(0, 12));
  ASSERT_EQ(list[1]["replies"].as_array().size(), 1u);
  EXPECT_EQ(list[1]["replies"].as_array()[0].find("body")->as_string(), "好的");
  // The raw text is searched rather than one field, so the full token would be caught wherever it
  // appeared, replies included.
  auto text = call("GET", "/api/tasks/" + task + "/invites", {}, owner).body;
  EXPECT_EQ(text.find(first.token), std::string::npos);  // only the prefix leaves
}

TEST_F(Invitations, RevokingATaskInvite) {
  const std::string task = add_task("a");
  const std::string elsewhere = add_task("b");
  auto sent = invite(task);
  // The invitation exists, but under another task. The path's task must match too, and the
  // mismatch is answered as not found.
  auto wrong_task = call("DELETE", "/api/tasks/" + elsewhere + "/invites/" + sent.id, {}, owner);
  EXPECT_EQ(wrong_task.status, 404);
  EXPECT_EQ(error_of(wrong_task), "没有这条邀请");
  // Succeeds after the failed attempt above, which shows that the wrong path left the invitation
  // pending.
  EXPECT_EQ(call("DELETE", "/api/tasks/" + task + "/invites/" + sent.id, {}, owner).body,
            R"({"ok":true,"status":"revoked"})");
  // Only a pending invitation can be revoked, so a repeat is a 400 and not a second success.
  auto twice = call("DELETE", "/api/tasks/" + task + "/invites/" + sent.id, {}, owner);
  EXPECT_EQ(twice.status, 400);
  EXPECT_EQ(error_of(twice), "对方已经答复了，撤回不了");
  // A revoked invitation's link is decided.
  EXPECT_TRUE(has(call("GET", "/e/" + sent.token), "这条邀请已经婉拒了"));
}

TEST_F(Invitations, MyPendingInvitesAndAnsweringThem) {
  EXPECT_EQ(body_json(call("GET", "/api/me/task-invites", {}, guest))["invites"], Value::array());
  const std::string task = add_task("聚餐", 1'750'000'000'000);
  auto sent = invite(task);
  auto mine = body_json(call("GET", "/api/me/task-invites", {}, guest))["invites"].as_array();
  ASSERT_EQ(mine.size(), 1u);
  // The whole object is compared as text, keys in alphabetical order, so an added field such as
  // the token would fail the test.
  EXPECT_EQ(json::to_text(mine[0]),
            R"({"allDay":false,"id":")" + sent.id + R"(","invitedBy":"owner@x.cn","startAt":1750000000000,"taskId":")" +
                task + R"(","title":"聚餐"})");
  EXPECT_EQ(body_json(call("GET", "/api/me/task-invites", {}, other))["invites"], Value::array());

  // Being signed in is not enough: the invitation must be addressed to the caller. The pending
  // state survives this attempt, since guest can still accept below.
  auto not_mine = call("POST", "/api/me/task-invites/" + sent.id + "/accept", {}, other);
  EXPECT_EQ(not_mine.status, 404);
  EXPECT_EQ(error_of(not_mine), "没有这条邀请");

  auto accepted = call("POST", "/api/me/task-invites/" + sent.id + "/accept", {}, guest);
  EXPECT_EQ(accepted.body, R"({"ok":true,"status":"accepted"})");
  auto conn = db.read();
  // The member did not have to exist beforehand: accepting creates it under the guest's name, and
  // that same id must be the task's sole participant.
  const std::string member = scalar_text(conn, "SELECT id FROM member WHERE display_name = 'guest@x.cn'");
  EXPECT_EQ(scalar_text(conn, "SELECT color FROM member WHERE id = '" + member + "'"), "#2383E2");
  EXPECT_EQ(tasks::get(conn, task).value()->participants, std::vector<std::string>{member});
  // A late answer changes nothing and tells the state.
  EXPECT_EQ(call("POST", "/api/me/task-invites/" + sent.id + "/decline", {}, guest).body,
            R"({"ok":true,"status":"accepted"})");
  EXPECT_EQ(body_json(call("GET", "/api/me/task-invites", {}, guest))["invites"], Value::array());
}

TEST_F(Invitations, OnlyExactlyAcceptAccepts) {
  auto sent = invite(add_task("a"));
  // The last path segment is compared exactly, and a different word counts as declining. "Accept"
  // with a capital therefore declines instead of being rejected.
  EXPECT_EQ(call("POST", "/api/me/task-invites/" + sent.id + "/Accept", {}, guest).body,
            R"({"ok":true,"status":"declined"})");
  EXPECT_EQ(status_of(sent.id), "declined");
  // Declining must not leave a member behind.
  EXPECT_EQ(members_named("guest@x.cn"), 0);
}

TEST_F(Invitations, AcceptingReusesTheLiveMemberAndAddsItOnce) {
  const std::string task = add_task("a");
  std::string dead_id;
  {
    auto conn = db.write();
    // A member with the guest's name is inserted and then marked deleted, so that a lookup by name
    // alone would wrongly find it.
    domain::Member dead{domain::new_id(), "guest@x.cn", domain::MemberKind::Human, "#000000", true, false};
    ASSERT_TRUE(members::insert(conn, dead));
    dead_id = dead.id;
    testing::exec(conn, "UPDATE member SET deleted_at = 1 WHERE id = '" + dead_id + "'");
  }
  auto first = invite(task);
  ASSERT_EQ(call("POST", "/api/me/task-invites/" + first.id + "/accept", {}, guest).status, 200);
  EXPECT_EQ(members_named("guest@x.cn"), 2);  // the deleted namesake is not reused
  {
    auto conn = db.write();  // a second invitation once the first is decided
    // Made without the helper because its token is not needed; the id is taken from the guest's
    // own list below.
    task_invite::create(conn, task, "guest@x.cn", user_ids["guest@x.cn"], user_ids["owner@x.cn"],
                        clock.now_ms())
        .value();
  }
  auto pending = body_json(call("GET", "/api/me/task-invites", {}, guest))["invites"].as_array();
  // Just the new invitation is pending, the accepted one having left the list.
  ASSERT_EQ(pending.size(), 1u);
  ASSERT_EQ(call("POST", "/api/me/task-invites/" + pending[0]["id"].as_string() + "/accept", {}, guest).status, 200);
  // Still 2, the deleted row and the live one: the second acceptance found the member created by
  // the first.
  EXPECT_EQ(members_named("guest@x.cn"), 2);
  // Accepting twice for the same task must not add the participant twice.
  EXPECT_EQ(participant_rows(task), 1);
}

TEST_F(Invitations, AcceptingForADeletedTaskWritesNoParticipants) {
  const std::string task = add_task("a");
  // Two invitees, so that the signed-in route and the mailed link are each tried on the deleted
  // task.
  auto by_app = invite(task);
  auto by_link = invite(task, "other@x.cn");
  {
    auto conn = db.write();
    // One participant is stored before the deletion. The final count of 1 then shows both that
    // deletion kept the row and that neither acceptance added another.
    const std::string someone = members::find_or_create_named(conn, "someone").value();
    ASSERT_TRUE(tasks::set_participants(conn, task, {someone}));
    ASSERT_TRUE(tasks::soft_delete(conn, task).value());
  }
  EXPECT_EQ(call("POST", "/api/me/task-invites/" + by_app.id + "/accept", {}, guest).body,
            R"({"ok":true,"status":"accepted"})");
  // The page still offers its buttons after the task is gone, with a placeholder in place of the
  // title.
  auto page = call("GET", "/e/" + by_link.token);
  EXPECT_TRUE(has(page, "（活动已删除）"));
  EXPECT_TRUE(has(page, "id=\"f-decline\""));
  EXPECT_TRUE(has(call("POST", "/e/" + by_link.token + "/accept"), "会去"));
  EXPECT_EQ(status_of(by_app.id), "accepted");
  EXPECT_EQ(status_of(by_link.id), "accepted");
  EXPECT_EQ(participant_rows(task), 1);  // the deleted task keeps its one row
}

TEST_F(Invitations, SignedInRoutesNeedAUserWhileNoAccountExists) {
  // A second fixture with no accounts of its own; the outer one already has three, so the requests
  // must go through this one.
  testing::ApiFixture empty;
  auto r = empty.call("GET", "/api/me/task-invites");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(error_of(r), "先登录");
  EXPECT_EQ(error_of(empty.call("POST", "/api/me/task-invites/x/accept")), "先登录");
  // These routes give the same message as the two above but with status 400 rather than 401, so
  // the status is checked separately.
  for (const auto& [method, path] : {std::pair{"GET", "/api/join-requests"}, std::pair{"GET", "/api/join-requests/sent"},
                                     std::pair{"POST", "/api/join-requests/x/accept"},
                                     std::pair{"POST", "/api/join-requests/x/decline"}}) {
    auto answer = empty.call(method, path);
    EXPECT_EQ(answer.status, 400) << path;
    EXPECT_EQ(error_of(answer), "先登录") << path;
  }
}

TEST_F(Invitations, TheTaskInvitationPageFollowsTheLink) {
  // The title holds the five characters that HTML escaping must replace: angle brackets, double
  // quote, ampersand and apostrophe.
  const std::string task = add_task("<b>周末\"野餐\"</b> & 'x'");
  {
    auto conn = db.write();
    testing::exec(conn, "UPDATE user SET display_name = '<i>老王</i>' WHERE email = 'owner@x.cn'");
  }
  auto sent = invite(task);
  // submits says whether the page posts a form by script on load; primary names the form that is
  // posted and whose button is highlighted. An absent or empty act waits for a click, while a
  // non-empty one submits. Only the exact word "decline" selects declining, so "DECLINE" and "yes"
  // both end up with accept.
  struct Case {
    std::string query;
    bool submits;
    std::string primary;
  } cases[] = {
      {"", false, "accept"},        {"?act=", false, "accept"},         {"?act=accept", true, "accept"},
      {"?act=decline", true, "decline"}, {"?act=DECLINE", true, "accept"}, {"?act=yes", true, "accept"},
  };
  for (const auto& c : cases) {
    auto r = call("GET", "/e/" + sent.token + c.query);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(*r.headers.get("content-type"), "text/html; charset=utf-8");
    EXPECT_TRUE(has(r, "<title>活动邀请 · Tamrisk</title>")) << c.query;
    // Compared with the flag instead of asserted true, so the notice must also be missing when
    // nothing is submitted.
    EXPECT_EQ(has(r, "正在确认…"), c.submits) << c.query;
    EXPECT_EQ(has(r, "<script>"), c.submits) << c.query;
    if (c.submits) {
      EXPECT_TRUE(has(r, "<script>document.getElementById('f-" + c.primary + "').submit()</script>")) << c.query;
    }
    // The expected text stops partway through the style attribute: it pins the form's action and
    // the highlight colours and leaves the rest of the button open.
    const std::string primary_form = "<form id=\"f-" + c.primary + "\" method=\"post\" action=\"/e/" + sent.token +
                                     "/" + c.primary +
                                     "\" style=\"display:inline-block;margin-right:8px\"><button type=\"submit\" "
                                     "style=\"background:#2383E2;color:#fff;border:0;";
    EXPECT_TRUE(has(r, primary_form)) << c.query;
    EXPECT_TRUE(has(r, "<noscript><p style=\"font-size:13px;color:#9B9A97\">上面两个按钮点一下即可。</p></noscript>"));
    EXPECT_TRUE(has(r, "&lt;b&gt;周末&quot;野餐&quot;&lt;/b&gt; &amp; &#39;x&#39;")) << c.query;
    EXPECT_TRUE(has(r, "&lt;i&gt;老王&lt;/i&gt; 邀请你参加"));
    // The page uses no such tags itself, so finding one would mean that the title or name was
    // inserted unescaped.
    EXPECT_FALSE(has(r, "<b>")) << c.query;
    EXPECT_FALSE(has(r, "<i>")) << c.query;
  }
  EXPECT_EQ(status_of(sent.id), "pending");  // opening the page answers nothing
}

TEST_F(Invitations, TaskInvitationPageStates) {
  const int64_t t = clock.now_ms();
  domain::CreatedTaskInvite sent;
  {
    clock.set(t);
    // Created while the clock stands at t, so the expiry is exactly t plus the lifetime.
    sent = invite(add_task("a"));
  }
  clock.follow_system();
  const int64_t expires = t + task_invite::LIFETIME_MS;
  {
    // The limit is inclusive: at the exact expiry moment the invitation is still open, and one
    // millisecond later it is not.
    clock.set(expires);
    EXPECT_TRUE(has(call("GET", "/e/" + sent.token), "<title>活动邀请 · Tamrisk</title>"));
  }
  {
    clock.set(expires + 1);
    // An expired link must not offer or auto-submit an answer, even when the address carries
    // act=accept.
    for (const std::string& path : {"/e/" + sent.token, "/e/" + sent.token + "?act=accept"}) {
      auto r = call("GET", path);
      EXPECT_TRUE(has(r, "<h1 style=\"font-size:22px;margin:14px 0 8px\">这条邀请过期了</h1>"));
      EXPECT_FALSE(has(r, "<form"));
      EXPECT_FALSE(has(r, "<script"));
    }
    // Expiry is checked on the answer as well as on the page, so a form opened in time cannot be
    // posted late.
    EXPECT_TRUE(has(call("POST", "/e/" + sent.token + "/accept"), "这条邀请过期了"));
  }
  // Back at the present the same invitation is valid again. The acceptance further down works only
  // because the expired attempt changed nothing in the row.
  clock.follow_system();
  std::string upper = sent.token;
  // The cast to unsigned char is required: std::toupper has undefined behaviour for negative
  // values other than EOF, and char may be signed.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // An unknown token and a real one in the wrong case get the same page, with status 200; tokens
  // are matched case-sensitively.
  for (const std::string& token : {std::string("nope"), upper}) {
    auto r = call("GET", "/e/" + token + "?act=accept");
    EXPECT_EQ(r.status, 200);
    EXPECT_TRUE(has(r, "<title>邀请无效 · Tamrisk</title>"));
    EXPECT_TRUE(has(r, "这个链接不对"));
  }

  auto r = call("POST", "/e/" + sent.token + "/accept");
  EXPECT_TRUE(has(r, "好，guest@x.cn 会去"));
  EXPECT_TRUE(has(r, "你已经出现在这条活动的参与者里了。"));
  // The first answer stands. A late POST is told that it was already handled, whereas opening the
  // link names the decision, and act=decline no longer has an effect.
  EXPECT_TRUE(has(call("POST", "/e/" + sent.token + "/decline"), "这条邀请已经处理过了"));
  EXPECT_TRUE(has(call("GET", "/e/" + sent.token + "?act=decline"), "这条邀请已经答应参加了"));
  EXPECT_EQ(status_of(sent.id), "accepted");

  // The same sequence the other way round: after declining, a later accept must not overturn it.
  auto declined = invite(add_task("b"));
  EXPECT_TRUE(has(call("POST", "/e/" + declined.token + "/decline"), "好的，已经回复「这次去不了」"));
  EXPECT_TRUE(has(call("GET", "/e/" + declined.token), "这条邀请已经婉拒了"));
  EXPECT_TRUE(has(call("POST", "/e/" + declined.token + "/accept"), "这条邀请已经处理过了"));
  EXPECT_EQ(status_of(declined.id), "declined");
}

TEST_F(Invitations, RacingAnswersDecideOnce) {
  const std::string task = add_task("a");
  auto sent = invite(task);
  std::vector<std::thread> answers;
  for (int i = 0; i < 3; ++i) {
    // Three rounds start six threads, half on the public link and half on the signed-in route, all
    // answering one invitation. The lambdas capture locals by reference, which holds because every
    // thread is joined before the test ends.
    answers.emplace_back([&] { call("POST", "/e/" + sent.token + "/accept"); });
    answers.emplace_back([&] { call("POST", "/api/me/task-invites/" + sent.id + "/accept", {}, guest); });
  }
  for (auto& a : answers) a.join();
  // The individual answers are ignored, as their order is unpredictable. What must hold is the end
  // state: one decision, one member and one participant row.
  EXPECT_EQ(status_of(sent.id), "accepted");
  EXPECT_EQ(members_named("guest@x.cn"), 1);
  EXPECT_EQ(participant_rows(task), 1);
}

TEST_F(Invitations, JoinRequestsInTheApplication) {
  auto [id, token] = join_request_for("guest@x.cn");
  auto [declined_id, declined_token] = join_request_for("other@x.cn");
  // Two requests exist, but the list shows just the one addressed to the caller.
  auto pending = body_json(call("GET", "/api/join-requests", {}, guest))["requests"].as_array();
  ASSERT_EQ(pending.size(), 1u);
  // createdAt comes from the running clock, so its value is copied from the answer; the other
  // fields are checked against known values.
  EXPECT_EQ(json::to_text(pending[0]),
            R"({"createdAt":)" + std::to_string(pending[0]["createdAt"].as_int()) +
                R"(,"email":"guest@x.cn","id":")" + id + R"(","requestedBy":")" + user_ids["owner@x.cn"] +
                R"(","requestedByName":"owner@x.cn","status":"pending","tokenShort":")" + token.substr(0, 12) +
                R"(","userId":")" + user_ids["guest@x.cn"] + R"("})");
  {
    auto conn = db.write();
    mail_reply::insert(conn, token, "join", "guest@x.cn", "Re", "同意", "同意", clock.now_ms(), "accept",
                       clock.now_ms())
        .value();
  }
  auto sent = body_json(call("GET", "/api/join-requests/sent", {}, owner))["requests"].as_array();
  ASSERT_EQ(sent.size(), 2u);
  // The order of the sent list is not assumed: the request with the stored reply is recognised by
  // its id, and the other must have none.
  for (auto& r : sent) {
    const size_t replies = r["id"].as_string() == id ? 1u : 0u;
    EXPECT_EQ(r["replies"].as_array().size(), replies);
  }

  // Unlike a task invitation, which is reported as not found, a request addressed to someone else
  // is refused with its own message.
  auto not_yours = call("POST", "/api/join-requests/" + id + "/accept", {}, other);
  EXPECT_EQ(error_of(not_yours), "这条请求不是发给你的");
  EXPECT_EQ(error_of(call("POST", "/api/join-requests/" + id + "/decline", {}, other)), "这条请求不是发给你的");
  auto unknown = call("POST", "/api/join-requests/nope/accept", {}, guest);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(error_of(unknown), "没有这条加入请求：nope");

  {
    auto conn = db.write();  // five member rows, one deleted: the palette's second colour
    // The rows must exist before the acceptance, because the new member's colour depends on how
    // many there are. In the task invitation test, which adds no members beforehand, the guest
    // gets #2383E2 instead.
    for (int i = 0; i < 5; ++i) members::find_or_create_named(conn, "m" + std::to_string(i)).value();
    testing::exec(conn, "UPDATE member SET deleted_at = 1 WHERE display_name = 'm0'");
  }
  EXPECT_EQ(call("POST", "/api/join-requests/" + id + "/accept", {}, guest).body,
            R"({"memberName":"guest@x.cn","ok":true})");
  {
    auto conn = db.read();
    EXPECT_EQ(scalar_text(conn, "SELECT color FROM member WHERE display_name = 'guest@x.cn'"), "#8E70C6");
  }
  auto again = call("POST", "/api/join-requests/" + id + "/accept", {}, guest);
  EXPECT_EQ(error_of(again), "这条请求已经处理过了（accepted）");
  // Declining after acceptance answers ok but changes nothing, as the public page confirms next.
  // Accepting after a decline is an error, checked below.
  EXPECT_EQ(call("POST", "/api/join-requests/" + id + "/decline", {}, guest).body, R"({"ok":true})");
  EXPECT_TRUE(has(call("GET", "/r/" + token), "这封邀请已经加入了"));

  EXPECT_EQ(call("POST", "/api/join-requests/" + declined_id + "/decline", {}, other).body, R"({"ok":true})");
  EXPECT_EQ(error_of(call("POST", "/api/join-requests/" + declined_id + "/accept", {}, other)),
            "这条请求已经处理过了（declined）");
  EXPECT_TRUE(has(call("GET", "/r/" + declined_token), "这封邀请已经婉拒了"));
  EXPECT_EQ(members_named("guest@x.cn"), 1);
}

TEST_F(Invitations, TheJoinPageFollowsTheLink) {
  {
    auto conn = db.write();
    testing::exec(conn, "UPDATE user SET display_name = '阿<乐> & \"朋友\"' WHERE email = 'owner@x.cn'");
  }
  auto [id, token] = join_request_for("guest@x.cn");
  // Same rule as on the task invitation page: an empty act waits, a non-empty one submits, and
  // only the exact "decline" highlights declining.
  struct Case {
    std::string query;
    bool submits;
    std::string highlighted;
  } cases[] = {{"", false, "accept"},          {"?act=", false, "accept"},     {"?act=decline", true, "decline"},
               {"?act=DECLINE", true, "accept"}, {"?act=yes", true, "accept"}};
  for (const auto& c : cases) {
    auto r = call("GET", "/r/" + token + c.query);
    EXPECT_TRUE(has(r, "<title>邀请你加入 · Tamrisk</title>")) << c.query;
    EXPECT_TRUE(has(r, "「阿&lt;乐&gt; &amp; &quot;朋友&quot;」邀请你加入「Tamrisk」")) << c.query;
    EXPECT_EQ(has(r, "正在确认…"), c.submits) << c.query;
    // The script is looked for together with its form id, so a submitting page must post the
    // highlighted form and not the other one.
    EXPECT_EQ(has(r, "<script>document.getElementById('f-" + c.highlighted + "').submit()</script>"), c.submits);
    EXPECT_TRUE(has(r, "<form id=\"f-" + c.highlighted + "\" method=\"post\" action=\"/r/" + token + "/" +
                           c.highlighted +
                           "\" style=\"display:inline-block;margin-right:8px\"><button type=\"submit\" "
                           "style=\"background:#2383E2;color:#fff;"))
        << c.query;
    EXPECT_TRUE(has(r, "<noscript>"));
  }
  EXPECT_TRUE(has(call("GET", "/r/nope"), "可能是复制时漏了字符。请让你的朋友重新发一次邀请。"));
  EXPECT_TRUE(has(call("POST", "/r/" + token + "/accept"), "<title>已加入 · Tamrisk</title>"));
  // The repeated POST gets the page for a handled request and creates no second member.
  EXPECT_TRUE(has(call("POST", "/r/" + token + "/accept"), "<title>已处理 · Tamrisk</title>"));
  EXPECT_EQ(members_named("guest@x.cn"), 1);

  const int64_t t = clock.now_ms();
  std::pair<std::string, std::string> late;
  {
    clock.set(t);
    late = join_request_for("other@x.cn");
  }
  {
    // As with task invitations, the last valid moment is exactly creation plus the lifetime.
    clock.set(t + join_request::LIFETIME_MS);
    EXPECT_TRUE(has(call("GET", "/r/" + late.second), "<title>邀请你加入 · Tamrisk</title>"));
  }
  // The clock stays past the expiry for the rest of the test, which the acceptance through the
  // application below relies on.
  clock.set(t + join_request::LIFETIME_MS + 1);
  auto expired = call("GET", "/r/" + late.second + "?act=accept");
  EXPECT_TRUE(has(expired, "这封邀请过期了"));
  EXPECT_FALSE(has(expired, "<form"));
  // The application still answers a request whose links have expired.
  EXPECT_EQ(call("POST", "/api/join-requests/" + late.first + "/accept", {}, other).status, 200);
  // The decision takes precedence over expiry: the link is still out of date, yet the page says
  // that the request was accepted.
  EXPECT_TRUE(has(call("GET", "/r/" + late.second), "这封邀请已经加入了"));
}

}  // namespace
}  // namespace tamrisk::routes
