// How agents get an identity and use it: invite codes, their redemption, the
// agent's task invitations and the availability query.
#include <gtest/gtest.h>

#include <algorithm>

#include "domain/clock.h"
#include "json/writer.h"
#include "store/agent_invite.h"
#include "store/task_invite.h"
#include "store/tasks.h"
#include "support/agent_people.h"
#include "support/api_fixture.h"
#include "support/local_zone.h"
#include "support/test_sql.h"

namespace tamrisk::agent_identity {
namespace {

using testing::ApiFixture;

// This is 40 seconds past a minute: 1'780'000'000'000 % 60'000 is 40'000. The fixture's clock
// therefore starts at kStart, 40 seconds earlier, while task times are counted from kNow itself.
constexpr int64_t kNow = 1'780'000'000'000;  // a fixed instant, minute-aligned below
constexpr int64_t kHour = 3'600'000;

// Shared ground for the tests below: a frozen clock, an owner who may issue codes and an editor
// who may not. The clock is set before the sign-ups, so they too happen at the fixed time.
class AgentIdentityApi : public ::testing::Test {
 protected:
  AgentIdentityApi() {
    api.clock.set(kStart);
    owner = api.sign_up("owner@x.cn", true);
    editor = api.sign_up("editor@x.cn", false, "editor");
  }

  // The session argument stays empty, so the bearer token is the only credential the request
  // carries.
  server::Response as_agent(const std::string& method, const std::string& target,
                            const std::string& token, const std::string& body = {}) {
    server::Headers headers;
    headers.set("Authorization", "Bearer " + token);
    return api.call(method, target, body, "", headers);
  }

  // Uses EXPECT because a GoogleTest ASSERT can only return from a void function. After a failure
  // the body is still parsed and the test goes on.
  json::Value issue_code(const std::string& body) {
    auto r = api.call("POST", "/api/agents/invite-code", body, owner);
    EXPECT_EQ(r.status, 200) << r.body;
    return ApiFixture::body_json(r);
  }

  // Redeeming needs neither session nor token, the code itself is the credential. The body goes
  // through the JSON writer so that codes with a newline in them are escaped properly.
  server::Response redeem(const std::string& code) {
    json::Value body = json::Value::object();
    body.set("code", code);
    return api.call("POST", "/api/agent/redeem", json::to_text(body));
  }

  // The start of a minute, so the rate limits count from a fresh one.
  static constexpr int64_t kStart = kNow - kNow % 60'000;
  ApiFixture api;
  // The session values that sign_up returned, passed as the fourth argument of call(); the user
  // ids are kept apart in api.user_ids, by mail address.
  std::string owner, editor;
};

// Checks the answer and the stored row side by side, since the two differ when scopes repeat.
TEST_F(AgentIdentityApi, InviteCodeAnswersWhatWasStored) {
  auto plain = issue_code(R"({"label":"  claude  "})");
  EXPECT_EQ(plain.find("code")->as_string().size(), 64u);
  EXPECT_EQ(plain.find("label")->as_string(), "claude");
  // A code lives seven days: 7 * 86'400'000 = 604'800'000 ms. The clock is frozen, so the sum is
  // exact.
  EXPECT_EQ(plain.find("expiresAt")->as_int(), api.clock.now_ms() + 604'800'000);
  EXPECT_EQ(plain.find("hint")->as_string(), "这个码只显示这一次；agent 用它换 token 之后就作废。");
  // The scopes given when the request names none.
  EXPECT_EQ(json::to_text(*plain.find("scopes")), R"(["read","me:write"])");

  // Scopes are trimmed, then unknown ones are dropped: " read " counts and "nope" disappears
  // without an error.
  auto filtered = issue_code(R"({"label":"x","scopes":[" read ","nope","read"]})");
  // Duplicates fold onto their first place, so docs:write stays ahead of read.
  auto ordered = issue_code(R"({"label":"z","scopes":["docs:write","read","docs:write"]})");
  EXPECT_EQ(json::to_text(*ordered.find("scopes")), R"(["docs:write","read"])");
  EXPECT_EQ(json::to_text(*filtered.find("scopes")), R"(["read"])");
  auto conn = api.db.read();
  EXPECT_EQ(testing::scalar_text(conn, "SELECT scopes FROM agent_invite WHERE label = 'claude'"),
            "read,me:write");
  // The row keeps both entries that passed the filter; only the answer folds them into one.
  EXPECT_EQ(testing::scalar_text(conn, "SELECT scopes FROM agent_invite WHERE label = 'x'"), "read,read");
}

TEST_F(AgentIdentityApi, InviteCodeRefusals) {
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"label":" \u3000 "})", 400, R"({"error":"给它起个名字"})"},
      {R"({"label":"x","scopes":["READ","admin"]})", 400, R"({"error":"至少给一个 scope"})"},
  };
  for (const auto& c : cases) {
    auto r = api.call("POST", "/api/agents/invite-code", c.body, owner);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer);
  }
  // Both routes tell a signed-in user without the right (403) from nobody at all (401).
  for (const auto& [method, path, body] :
       {std::tuple{"POST", "/api/agents/invite-code", R"({"label":"x"})"},
        {"GET", "/api/agents/invite-codes", ""}}) {
    auto r = api.call(method, path, body, editor);
    EXPECT_EQ(r.status, 403) << path;
    EXPECT_EQ(api.call(method, path, body).status, 401) << path;
  }
  auto conn = api.db.read();
  // None of the refused requests may leave a row behind.
  EXPECT_EQ(testing::scalar_i64(conn, "SELECT COUNT(*) FROM agent_invite"), 0);
}

TEST_F(AgentIdentityApi, RedemptionMakesAnAgentWhoseTokenWorks) {
  const std::string code = issue_code(R"({"label":"claude","scopes":["read","tasks:write"]})")
                               .find("code")->as_string();
  // The code is trimmed before it is looked up, as it is often pasted with blanks or a line end.
  auto r = redeem("  " + code + "\n");
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = ApiFixture::body_json(r);
  EXPECT_EQ(answer.find("note")->as_string(), "把 token 放进 MCP 配置的 TAMRISK_TOKEN；明文只出现这一次");
  const std::string user = answer.find("userId")->as_string();
  const std::string member = answer.find("memberId")->as_string();
  {
    auto conn = api.db.read();
    EXPECT_EQ(testing::scalar_text(conn, "SELECT kind FROM user WHERE id = '" + user + "'"), "agent");
    EXPECT_EQ(testing::scalar_text(conn, "SELECT kind FROM member WHERE id = '" + member + "'"), "agent");
    EXPECT_EQ(testing::scalar_text(conn, "SELECT scopes FROM agent_token WHERE user_id = '" + user + "'"),
              "read,tasks:write");
  }
  // Using the new token at once proves that the account, the member and the token were tied
  // together; an empty list is an accepted request.
  EXPECT_EQ(as_agent("GET", "/api/agent/invites", answer.find("token")->as_string()).body,
            R"({"invites":[]})");

  // A code works once. The same message covers expired, used and unknown codes, so the answer does
  // not tell which it was.
  auto again = redeem(code);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body, R"({"error":"这个码不能用（过期、已用过、或不是这个服务器发的）"})");
  // A fresh code is needed here, since the first one is spent and would be refused whatever its
  // case. The cast to unsigned char is there because toupper is undefined for negative values.
  std::string upper = issue_code(R"({"label":"y"})").find("code")->as_string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(redeem(upper).status, 400);
  EXPECT_EQ(redeem("").status, 400);
}

// Both codes are issued at the same frozen instant and so expire together, which lets one test the
// last good millisecond and the other the first bad one.
TEST_F(AgentIdentityApi, CodeIsGoodUpToItsExpiryInstant) {
  const auto first = issue_code(R"({"label":"a"})");
  const auto second = issue_code(R"({"label":"b"})");
  const int64_t expires = first.find("expiresAt")->as_int();
  {
    api.clock.set(expires);
    EXPECT_EQ(redeem(first.find("code")->as_string()).status, 200);
    auto list = ApiFixture::body_json(api.call("GET", "/api/agents/invite-codes", "", owner));
    // The first code is used and the second has reached its expiry, so neither is alive. The list
    // already calls a code dead at the very instant at which redeeming one still works.
    for (const auto& code : list.find("codes")->as_array()) EXPECT_FALSE(code.find("alive")->as_bool());
  }
  api.clock.set(expires + 1);
  EXPECT_EQ(redeem(second.find("code")->as_string()).status, 400);
}

// Twenty-one codes are issued one millisecond apart, so the list of twenty runs from c20 down to
// c1 and c0 falls off the end.
TEST_F(AgentIdentityApi, CodeListShowsTheTwentyNewestAndNoCodes) {
  std::vector<json::Value> issued;
  for (int i = 0; i < 21; ++i) {
    api.clock.set(kStart + i);
    issued.push_back(issue_code(R"({"label":"c)" + std::to_string(i) + R"("})"));
  }
  // Going back to the start keeps every code inside its seven days; c20 is redeemed at a time
  // before its own creation, which the redemption does not mind.
  api.clock.set(kStart);
  ASSERT_EQ(redeem(issued[20].find("code")->as_string()).status, 200);
  auto r = api.call("GET", "/api/agents/invite-codes", "", owner);
  // The array has to be copied by plain auto: the parsed body is a temporary that ends with this
  // statement, and a reference into it would dangle.
  auto codes = ApiFixture::body_json(r).find("codes")->as_array();
  ASSERT_EQ(codes.size(), 20u);
  EXPECT_EQ(codes[0].find("label")->as_string(), "c20");
  EXPECT_FALSE(codes[0].find("alive")->as_bool());
  EXPECT_FALSE(codes[0].find("usedAt")->is_null());
  EXPECT_EQ(codes[19].find("label")->as_string(), "c1");
  EXPECT_TRUE(codes[19].find("alive")->as_bool());
  EXPECT_TRUE(codes[19].find("usedAt")->is_null());
  // The code text is shown only when it is issued, so none of the 21 may appear anywhere in the
  // raw list.
  for (const auto& code : issued) EXPECT_EQ(r.body.find(code.find("code")->as_string()), std::string::npos);
}

// Adds two agents with accounts, one able to answer invitations and one that only reads, and two
// tasks that differ on purpose: t1 is timed and has Ann in it, t2 lasts all day and has no
// participants.
class AgentInvitations : public AgentIdentityApi {
 protected:
  AgentInvitations() {
    auto conn = api.db.write();
    agent = testing::add_agent_with_account(conn, "claude", {"me:write"});
    reader = testing::add_agent_with_account(conn, "reader", {"read"});
    ann = testing::add_member(conn, "Ann", domain::MemberKind::Human);
    for (const char* id : {"t1", "t2"}) {
      domain::Task task;
      task.id = id;
      task.title = std::string("task ") + id;
      task.start_at = kNow;
      task.all_day = std::string(id) == "t2";
      EXPECT_TRUE(tasks::insert(conn, task));
    }
    EXPECT_TRUE(tasks::set_participants(conn, "t1", {ann}));
  }

  // Creates the invitation directly in the store, each one a millisecond later than the last, then
  // puts the clock back. Without the steps, invitations made at the frozen time would tie and
  // newest first would have no definite order.
  std::string invite(const std::string& task, const std::string& user) {
    auto conn = api.db.write();
    const int64_t before = api.clock.now_ms();
    api.clock.set(before + static_cast<int64_t>(++made_));
    // The mail address is the same for every invitation; whom it is for is decided by the user id.
    std::string id =
        task_invite::create(conn, task, "a@x", user, api.user_ids["owner@x.cn"], api.clock.now_ms())
            .value()
            .id;
    api.clock.set(before);
    return id;
  }

  // A set: sorted, so tests need not know the store's order.
  std::vector<std::string> participants(const std::string& task) {
    auto conn = api.db.read();
    // value() unwraps the result of the store call, and the arrow then reaches into the optional
    // task inside it.
    auto ids = tasks::get(conn, task).value()->participants;
    std::ranges::sort(ids);
    return ids;
  }
  std::vector<std::string> sorted(std::vector<std::string> ids) {
    std::ranges::sort(ids);
    return ids;
  }

  domain::RedeemedAgent agent, reader;
  std::string ann;
  // Goes up with each invitation and is never reset within a test: the first is created at the
  // clock plus 1 ms, the second at plus 2.
  int made_ = 0;
};

// The agent has only me:write, which is enough to list its own invitations.
TEST_F(AgentInvitations, ListShowsOwnPendingInvitationsNewestFirst) {
  const std::string first = invite("t1", agent.user_id);
  const std::string second = invite("t2", agent.user_id);
  invite("t1", reader.user_id);
  // The id differs from the agent's only by one character at the end, so a match on the beginning
  // of the id would let this invitation into the list.
  const std::string gone = invite("t1", agent.user_id + "x");
  (void)gone;
  auto r = as_agent("GET", "/api/agent/invites", agent.token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"invites":[{"allDay":true,"id":")" + second +
                        R"(","invitedBy":"owner@x.cn","startAt":)" + std::to_string(kNow) +
                        R"(,"taskId":"t2","title":"task t2"},{"allDay":false,"id":")" + first +
                        R"(","invitedBy":"owner@x.cn","startAt":)" + std::to_string(kNow) +
                        R"(,"taskId":"t1","title":"task t1"}]})");
}

TEST_F(AgentInvitations, InvitationToAVanishedTaskShowsEmptyFields) {
  {
    auto conn = api.db.write();
    // The row points at a task and an inviter that do not exist, which enforced foreign keys would
    // refuse. The listing has to fill the gaps: a fixed name, a null start, an empty title and
    // allDay false.
    testing::exec(conn, "PRAGMA foreign_keys = OFF");
    // The invitation expired at 2 ms after the epoch, long before the fixture's clock, and is
    // still listed.
    testing::exec(conn, "INSERT INTO task_invite (id, task_id, email, user_id, invited_by, token, "
                        "created_at, expires_at) VALUES ('i', 'no-task', 'e', '" + agent.user_id +
                        "', 'nobody', 'tok', 1, 2)");
    testing::exec(conn, "PRAGMA foreign_keys = ON");
  }
  EXPECT_EQ(as_agent("GET", "/api/agent/invites", agent.token).body,
            R"({"invites":[{"allDay":false,"id":"i","invitedBy":"（已删除的账号）","startAt":null,)"
            R"("taskId":"no-task","title":""}]})");
}

// Accepting must add to the participants and not replace them, so Ann has to be there afterwards.
TEST_F(AgentInvitations, AcceptingAddsTheAgentAndKeepsEveryoneElse) {
  const std::string id = invite("t1", agent.user_id);
  auto r = as_agent("POST", "/api/agent/invites/" + id + "/accept", agent.token);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true,"status":"accepted"})");
  EXPECT_EQ(participants("t1"), sorted({ann, agent.member_id}));
  // A late answer changes nothing and tells where the invitation stands.
  struct Case {
    std::string act;
  } late[] = {{"decline"}, {"accept"}};
  // The answer to a second call is the stored status, not the word just sent: declining after
  // accepting still reads accepted.
  for (const auto& c : late) {
    auto again = as_agent("POST", "/api/agent/invites/" + id + "/" + c.act, agent.token);
    EXPECT_EQ(again.body, R"({"ok":true,"status":"accepted"})") << c.act;
  }
  EXPECT_EQ(participants("t1"), sorted({ann, agent.member_id}));
  EXPECT_EQ(as_agent("GET", "/api/agent/invites", agent.token).body, R"({"invites":[]})");
}

// Only the exact lower-case word accepts. "Accept" with a capital declines, so a caller's typing
// error ends the invitation instead of being refused.
TEST_F(AgentInvitations, EveryWordButAcceptDeclines) {
  for (const std::string act : {"Accept", "decline", "declined", "no"}) {
    const std::string id = invite("t2", agent.user_id);
    auto r = as_agent("POST", "/api/agent/invites/" + id + "/" + act, agent.token);
    EXPECT_EQ(r.body, R"({"ok":true,"status":"declined"})") << act;
    auto conn = api.db.write();
    // Each word starts with no older invitation in the table. The connection closes at the end of
    // the round, before invite() asks for one again.
    testing::exec(conn, "DELETE FROM task_invite");
  }
  EXPECT_TRUE(participants("t2").empty());
}

// The invitation is still marked as accepted, so the agent gets a normal answer, but the deleted
// task is left as it was.
TEST_F(AgentInvitations, AcceptingForADeletedTaskTouchesNoParticipants) {
  const std::string id = invite("t1", agent.user_id);
  {
    auto conn = api.db.write();
    ASSERT_TRUE(tasks::soft_delete(conn, "t1"));
  }
  EXPECT_EQ(as_agent("POST", "/api/agent/invites/" + id + "/accept", agent.token).body,
            R"({"ok":true,"status":"accepted"})");
  auto conn = api.db.read();
  // The single row is Ann's: a soft delete keeps the participants, and the accepted invitation
  // added none. It is counted in SQL so that the result does not depend on how the store reads
  // deleted tasks.
  EXPECT_EQ(testing::scalar_i64(conn, "SELECT COUNT(*) FROM task_participant WHERE task_id = 't1'"), 1);
}

TEST_F(AgentInvitations, Refusals) {
  const std::string others = invite("t1", reader.user_id);
  std::string old_token, old_reader;
  {
    auto conn = api.db.write();
    // A member without an account behind it, like the tokens issued before agents had one. Such a
    // token passes the ladder and is turned away only where an account is needed.
    const std::string bot = testing::add_member(conn, "old bot");
    old_token = testing::add_token(conn, bot, {"me:write"}).token;
    old_reader = testing::add_token(conn, bot, {"read"}).token;
  }
  // The order of checks for answering is scope, account, invitation. old_reader fails the first
  // two and gets the 403; old_token has the scope and gets the 400 although the invitation is not
  // its own. Someone else's invitation and one that does not exist give the same 404.
  struct Case {
    std::string method, target, token;
    int status;
    std::string error;
  } cases[] = {
      {"GET", "/api/agent/invites", "", 401, "缺少 Authorization: Bearer <agent token>"},
      {"GET", "/api/agent/invites", "nope", 401, "这个 agent token 不认识"},
      {"GET", "/api/agent/invites", old_token, 400, "这个 token 还很老（v21 之前建的），重新发个邀请码换一个即可"},
      {"POST", "/api/agent/invites/" + others + "/accept", reader.token, 403, "这个 token 没有 tasks:write"},
      {"POST", "/api/agent/invites/" + others + "/accept", old_reader, 403, "这个 token 没有 tasks:write"},
      {"POST", "/api/agent/invites/" + others + "/accept", old_token, 400, "token 太老，重新换一个"},
      {"POST", "/api/agent/invites/" + others + "/accept", agent.token, 404, "没有这条邀请"},
      {"POST", "/api/agent/invites/nope/accept", agent.token, 404, "没有这条邀请"},
  };
  for (const auto& c : cases) {
    // An empty token stands for a request without the header, which as_agent cannot send.
    auto r = c.token.empty() ? api.call(c.method, c.target) : as_agent(c.method, c.target, c.token);
    EXPECT_EQ(r.status, c.status) << c.target;
    EXPECT_EQ(ApiFixture::body_json(r).find("error")->as_string(), c.error) << c.target;
  }
  // After all refusals t1 still has Ann alone.
  EXPECT_EQ(participants("t1"), std::vector<std::string>{ann});
}

// Three live members, the agent, Ann and Bo, and one deleted. The people counts below rest on
// these numbers.
class Availability : public AgentIdentityApi {
 protected:
  Availability() {
    auto conn = api.db.write();
    agent = testing::add_agent_with_account(conn, "claude", {"read"});
    ann = testing::add_member(conn, "Ann", domain::MemberKind::Human);
    bo = testing::add_member(conn, "Bo", domain::MemberKind::Human);
    const std::string gone = testing::add_member(conn, "Gone", domain::MemberKind::Human);
    EXPECT_TRUE(members::soft_delete(conn, gone, 1).value());
  }

  // The ASSERT inside returns from this helper only; the calling test records the failure and
  // carries on.
  void add_task(const std::string& id, const std::string& assignee, int64_t start,
                std::optional<int64_t> end, domain::Visibility visibility = domain::Visibility::Shared,
                std::optional<std::string> creator = std::nullopt) {
    auto conn = api.db.write();
    domain::Task task;
    task.id = id;
    task.title = id;
    task.assignee_id = assignee;
    task.start_at = start;
    task.end_at = end;
    task.visibility = visibility;
    task.created_by = creator;
    ASSERT_TRUE(tasks::insert(conn, task));
  }

  server::Response query(const std::string& q) {
    return as_agent("GET", "/api/agent/availability?" + q, agent.token);
  }
  // Hours count from kNow, as the task times do, and may be negative or in the wrong order for the
  // refusal tests.
  std::string window(int64_t from_h, int64_t to_h) {
    return "from=" + std::to_string(kNow + from_h * kHour) + "&to=" + std::to_string(kNow + to_h * kHour);
  }

  domain::RedeemedAgent agent;
  std::string ann, bo;
};

// In hours from kNow, Ann is busy 1-2 and 2-3, Bo from -1 to 0.5 and 6-7. Taken together in the
// window 0-8 that leaves 0.5-1, 3-6 and 7-8 free.
TEST_F(Availability, MergesBusySpansIntoCommonFreeTime) {
  add_task("a1", ann, kNow + 1 * kHour, kNow + 2 * kHour);
  add_task("a2", ann, kNow + 2 * kHour, kNow + 3 * kHour);
  add_task("b1", bo, kNow - kHour, kNow + kHour / 2);      // starts before the window
  add_task("b2", bo, kNow + 4 * kHour, std::nullopt);      // no end: not busy
  // Another user's private task is neither listed nor taken out of the free time, so the gap 3-6
  // runs straight across it. The next one is private too, but was created by the agent's own
  // account and therefore counts.
  add_task("p1", bo, kNow + 5 * kHour, kNow + 6 * kHour, domain::Visibility::Private, "someone");
  add_task("p2", bo, kNow + 6 * kHour, kNow + 7 * kHour, domain::Visibility::Private, agent.user_id);
  // Names are trimmed and empty entries skipped, leaving two people. The minimum of 30 minutes is
  // inclusive: the gap from 0.5 to 1 is exactly that long and stays.
  auto r = query("members=%20Ann%20,,Bo,&" + window(0, 8) + "&min_minutes=30");
  ASSERT_EQ(r.status, 200) << r.body;
  auto h = [](int64_t hours) { return std::to_string(kNow + hours * kHour); };
  auto span = [](const std::string& s, const std::string& e) {
    return R"({"end":)" + e + R"(,"start":)" + s + "}";
  };
  const std::string half = std::to_string(kNow + kHour / 2);
  // Each person's spans are given as stored, neither joined where they touch nor cut to the
  // window, so Bo's first one starts an hour before it. Only the free list is merged and clipped.
  EXPECT_EQ(r.body, R"({"busyByPerson":{"Ann":[)" + span(h(1), h(2)) + "," + span(h(2), h(3)) +
                        R"(],"Bo":[)" + span(h(-1), half) + "," + span(h(6), h(7)) + R"(]},"free":[)" +
                        span(half, h(1)) + "," + span(h(3), h(6)) + "," + span(h(7), h(8)) +
                        R"(],"minMinutes":30,"note":"只算本机已有数据；别人的日历要先同步过来才算得到","people":2})");
}

TEST_F(Availability, EveryOccurrenceOfARepeatingTaskIsBusy) {
  // This zone has no daylight saving, so going back whole weeks keeps the same local hour and the
  // expected times stay plain sums.
  testing::LocalZone zone("Asia/Shanghai");
  // Ann's weekly review began three weeks ago at the window's second hour;
  // this week's occurrence counts, and a detached one leaves its time free.
  const int64_t week = 7 * 24 * kHour;
  add_task("r1", ann, kNow + kHour - 3 * week, kNow + 2 * kHour - 3 * week);
  {
    auto conn = api.db.write();
    // Set in SQL because add_task has no argument for a rule.
    testing::exec(conn, "UPDATE task SET recurring_rule = 'weekly:1' WHERE id = 'r1'");
    // Detaches the occurrence one week after the queried one, so the first query still finds Ann
    // busy from hour 1 to 2 and the second, a week on, finds nothing.
    ASSERT_TRUE(tasks::skip_occurrence(conn, "r1", kNow + kHour + week, kNow));
  }
  auto h = [](int64_t hours) { return std::to_string(kNow + hours * kHour); };
  auto span = [](const std::string& s, const std::string& e) {
    return R"({"end":)" + e + R"(,"start":)" + s + "}";
  };
  auto r = query("members=Ann&" + window(0, 3));
  ASSERT_EQ(r.status, 200) << r.body;
  // Both gaps last exactly 60 minutes, the default minimum, and are kept.
  EXPECT_EQ(r.body, R"({"busyByPerson":{"Ann":[)" + span(h(1), h(2)) + R"(]},"free":[)" +
                        span(h(0), h(1)) + "," + span(h(2), h(3)) + R"(],"minMinutes":60,"note":"只算本机已有数据；别人的日历要先同步过来才算得到","people":1})");
  r = query("members=Ann&" + window(24 * 7, 24 * 7 + 3));
  EXPECT_NE(r.body.find(R"("Ann":[])"), std::string::npos) << r.body;
}

// Covers how the list of people is read and how the minimum is held between 1 and 1440 minutes: 0
// and -5 become 1, 5000 becomes 1440.
TEST_F(Availability, PeopleAndMinimumLength) {
  // A list of nothing but commas means the same as no list. Bo given by name and by id is one
  // person. Names are matched with their case and deleted members are not found, so "ann,Gone"
  // matches nobody and is refused.
  struct Case {
    std::string members;
    std::string min;
    int status;
    int64_t people;
    int64_t min_minutes;
  } cases[] = {
      {"", "", 200, 3, 60},          // every live member, the agent included
      {"members=,,", "", 200, 3, 60},
      {"members=Bo," + bo, "&min_minutes=0", 200, 1, 1},
      {"members=Ann", "&min_minutes=-5", 200, 1, 1},
      {"members=Ann", "&min_minutes=5000", 200, 1, 1440},
      {"members=ann,Gone", "", 400, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = query(c.members + (c.members.empty() ? "" : "&") + window(0, 1) + c.min);
    ASSERT_EQ(r.status, c.status) << c.members << r.body;
    auto answer = ApiFixture::body_json(r);
    if (c.status != 200) {
      EXPECT_EQ(answer.find("error")->as_string(), "没匹配到人（用成员名字或 id）");
      // A refusal carries no counts to compare.
      continue;
    }
    EXPECT_EQ(answer.find("people")->as_int(), c.people) << c.members;
    EXPECT_EQ(answer.find("minMinutes")->as_int(), c.min_minutes) << c.members;
  }
}

TEST_F(Availability, Refusals) {
  std::string no_read;
  {
    auto conn = api.db.write();
    no_read = testing::add_agent_with_account(conn, "writer", {"me:write"}).token;
  }
  EXPECT_EQ(as_agent("GET", "/api/agent/availability?" + window(0, 1), no_read).body,
            R"({"error":"这个 token 没有 read"})");
  // An empty window is refused just like a reversed one, so from must be strictly smaller than to.
  for (const auto& w : {window(1, 1), window(2, 1)}) {
    auto r = query(w);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, R"({"error":"to 必须晚于 from"})");
  }
  // The end of the window is missing. Only the class of the status is checked, 4 for any 4xx, so
  // the exact code may change.
  EXPECT_EQ(query("from=1").status / 100, 4);  // the query itself is refused
  EXPECT_EQ(api.call("GET", "/api/agent/availability?" + window(0, 1)).status, 401);
}

// The 119 refused queries and one good one make 120, so the next is over the limit. The clock
// starts at the beginning of a minute and stands still, which keeps them all in the same one.
TEST_F(Availability, The121stQueryOfAMinuteIsRefused) {
  // The refused queries above count as well: every query is a hit.
  for (int i = 0; i < 119; ++i) ASSERT_EQ(query(window(1, 1)).status, 400);
  EXPECT_EQ(query(window(0, 1)).status, 200);
  auto refused = query(window(0, 1));
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.body, R"({"error":"读得太快了"})");
  api.clock.set(api.clock.now_ms() + 60'000);
  EXPECT_EQ(query(window(0, 1)).status, 200);
}

}  // namespace
}  // namespace tamrisk::agent_identity
