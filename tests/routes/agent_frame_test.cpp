// The agent request frame over the assembled router: the authentication
// ladder, scope refusals, the read and write limits (driven by a fixed
// clock), the free who-am-I, the audit log and its pruning.
#include <gtest/gtest.h>

#include "domain/clock.h"
#include "routes/agent_frame.h"
#include "store/agent_audit.h"
#include "support/agent_fixture.h"

namespace tamrisk::agent_api {
namespace {

using testing::AgentFixture;
using testing::exec;

// Added to kNoon, this lands in the next clock minute, which is how the limit tests start a new
// count without waiting.
constexpr int64_t kMinute = 60'000;
// Inside one clock minute, far from its ends.
constexpr int64_t kNoon = 1'767'268'800'000;

// The leading colons matter: inside tamrisk a plain `testing` finds the project's own support
// namespace, where AgentFixture lives, and not GoogleTest's.
class AgentFrame : public AgentFixture, public ::testing::Test {
 protected:
  // Sends the header value exactly as given, so the ladder test can pass malformed ones. Tests
  // that just need a working agent hand the token to call() as its fourth argument instead.
  server::Response agent_get(const std::string& target, const std::string& authorization) {
    server::Headers headers;
    headers.set("Authorization", authorization);
    return call("GET", target, {}, {}, std::move(headers));
  }
};

// Each agent is broken in a different way, and the expected message shows which check answers
// first: header shape, then unknown token, then revoked token, then the state of the member.
TEST_F(AgentFrame, AuthenticationLadderAnswersTheFirstThingWrong) {
  sign_up("owner@x", true);
  auto live = owner_made_agent();
  auto revoked = owner_made_agent();
  auto deleted_member = owner_made_agent();
  auto gone_member = owner_made_agent();
  {
    auto conn = db.write();
    // This agent gets two faults, a revoked token and a deleted member. The table expects the
    // revoked message for it, which pins that check ahead of the one on the member.
    exec(conn, "UPDATE agent_token SET revoked_at = 1 WHERE id = '" + revoked.token_id + "'");
    exec(conn, "UPDATE member SET deleted_at = 1 WHERE id = '" + revoked.member_id + "'");
    exec(conn, "UPDATE member SET deleted_at = 1 WHERE id = '" + deleted_member.member_id + "'");
    exec(conn, "PRAGMA foreign_keys = OFF");
    exec(conn, "DELETE FROM member WHERE id = '" + gone_member.member_id + "'");
    exec(conn, "PRAGMA foreign_keys = ON");
  }
  const std::string missing = "缺少 Authorization: Bearer <agent token>";
  // The scheme is matched with its case and needs a space after it: "bearer" and "Bearer" run into
  // the token both count as a missing header. "Bearer " with nothing behind it has the right shape
  // and fails later, as an unknown token, while extra blanks around a good token are ignored.
  struct Case {
    // nullopt sends the request with no Authorization header at all, which differs from sending an
    // empty one.
    std::optional<std::string> authorization;
    int status;
    std::string message;
  } cases[] = {
      {std::nullopt, 401, missing},
      {"bearer " + live.token, 401, missing},
      {"Bearer" + live.token, 401, missing},
      {"Bearer", 401, missing},
      {"Bearer \x01" + live.token, 401, missing},
      {"Bearer nope", 401, "这个 agent token 不认识"},
      {"Bearer ", 401, "这个 agent token 不认识"},
      {"Bearer " + revoked.token, 401, "这个 agent token 已被撤销"},
      {"Bearer " + deleted_member.token, 401, "token 对应的 agent 已删除"},
      {"Bearer " + gone_member.token, 401, "token 对应的 agent 成员已删除"},
      {"Bearer    " + live.token + "  ", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.authorization.value_or("<none>"));
    auto response = c.authorization ? agent_get("/api/agent/whoami", *c.authorization)
                                    : call("GET", "/api/agent/whoami");
    EXPECT_EQ(response.status, c.status) << response.body;
    // The accepted case carries no error text, so only its status is compared.
    if (c.status != 200) {
      EXPECT_EQ(error_of(response), c.message);
    }
  }
}

TEST_F(AgentFrame, WhoamiTellsIdentityScopesAndLimitsWithoutCountingOrAuditing) {
  // No `read` here: whoami must answer any live token, and the answer must then show read as
  // false.
  auto agent = owner_made_agent({"tasks:write", "docs:write"}, "Helper");
  clock.set(kNoon);
  // With the clock standing still, these 130 calls and the one below fall in one minute. That is
  // more than the 120 reads allowed elsewhere, so a counted whoami would fail here.
  for (int i = 0; i < 130; ++i) ASSERT_EQ(call("GET", "/api/agent/whoami", {}, agent.token).status, 200);
  auto response = call("GET", "/api/agent/whoami", {}, agent.token);
  auto body = body_json(response);
  // Objects are written with their keys in alphabetical order, so comparing whole text is stable.
  EXPECT_EQ(json::to_text(*body.find("agent")),
            "{\"color\":\"#abcdef\",\"id\":\"" + agent.member_id + "\",\"name\":\"Helper\"}");
  EXPECT_EQ(json::to_text(*body.find("allowed")),
            "{\"docsWrite\":true,\"read\":false,\"tasksWrite\":true}");
  EXPECT_EQ(body.find("hardLimits")->as_array().size(), 5u);
  // This text repeats the write limit that the 61st-write test enforces; a change to the limit has
  // to reach both.
  EXPECT_EQ(body.find("hardLimits")->as_array()[4].as_string(), "写操作每分钟最多 60 次");
  // Scopes come back in the order they were granted, not sorted.
  EXPECT_EQ(json::to_text(*body.find("token")->find("scopes")), "[\"tasks:write\",\"docs:write\"]");
  EXPECT_EQ(audit_rows(), 0);
}

// The scope check has to come before both the limiter and the audit insert; in the other order a
// refused call would use up the minute or leave a row.
TEST_F(AgentFrame, MissingScopeIsRefusedWithTheHeldScopesAndNeitherCountedNorAudited) {
  auto agent = owner_made_agent({"docs:write", "me:write"});
  clock.set(kNoon);
  const std::string refusal = "这个 agent 没有 `read` 权限（它现在有：docs:write, me:write）";
  for (const char* target : {"/api/agent/tasks", "/api/agent/members", "/api/agent/audit",
                             "/api/agent/tasks/x/session"}) {
    SCOPED_TRACE(target);
    auto response = call("GET", target, {}, agent.token);
    EXPECT_EQ(response.status, 403);
    EXPECT_EQ(error_of(response), refusal);
  }
  // The bodies are filled in far enough that the missing scope is what gets answered. Booking a
  // meeting is a POST and yet asks for `read`, so the method alone does not tell which scope a
  // route needs.
  struct Write {
    const char* method;
    const char* target;
    const char* body;
    const char* scope;
  } writes[] = {
      {"POST", "/api/agent/tasks", "{}", "tasks:write"},
      {"PATCH", "/api/agent/tasks/x", "{\"title\":\"t\"}", "tasks:write"},
      {"POST", "/api/agent/invites", "{\"taskId\":\"t\",\"memberId\":\"m\"}", "invites:create"},
      {"POST", "/api/agent/book-meeting", "{\"memberId\":\"m\",\"from\":0,\"to\":1}", "read"},
  };
  for (const auto& w : writes) {
    SCOPED_TRACE(w.target);
    auto response = call(w.method, w.target, w.body, agent.token);
    EXPECT_EQ(response.status, 403);
    // Only the backquoted scope is looked for, since the full wording was already compared for the
    // reads above.
    EXPECT_NE(error_of(response).find(std::string("`") + w.scope + "`"), std::string::npos);
  }
  // This agent holds neither of the two scopes a plan accepts, and the refusal names both. It does
  // hold `read`, which the loop at the end needs.
  auto none = owner_made_agent({"read", "docs:write"});
  auto plan = call("POST", "/api/agent/plan", "{\"items\":[]}", none.token);
  EXPECT_EQ(plan.status, 403);
  EXPECT_EQ(error_of(plan), "这个 token 没有 tasks:write / me:write");
  EXPECT_EQ(audit_rows(), 0);
  // Nothing was counted: a full minute of reads is still open.
  for (int i = 0; i < 120; ++i)
    ASSERT_EQ(call("GET", "/api/agent/audit", {}, none.token).status, 200) << i;
}

// Everything up to the last step happens at one frozen instant, so the counts are exact and do not
// depend on how fast the test runs.
TEST_F(AgentFrame, ReadLimitRefusesThe121stReadOfAMinuteUntilTheNextMinute) {
  auto agent = owner_made_agent();
  auto other = owner_made_agent();
  clock.set(kNoon);
  // The three routes share one counter per token: 120 calls spread over them are 40 each, and the
  // next call to any of them is refused.
  const char* reads[] = {"/api/agent/tasks", "/api/agent/members", "/api/agent/audit"};
  for (int i = 0; i < 120; ++i) {
    ASSERT_EQ(call("GET", reads[i % 3], {}, agent.token).status, 200) << i;
    // A task's thread is read outside the limit, and uses none of it.
    ASSERT_EQ(call("GET", "/api/agent/tasks/x/session", {}, agent.token).status, 200) << i;
  }
  for (const char* target : reads) {
    auto refused = call("GET", target, {}, agent.token);
    EXPECT_EQ(refused.status, 429);
    EXPECT_EQ(error_of(refused), "读得太快了");
  }
  EXPECT_EQ(call("GET", "/api/agent/tasks/x/session", {}, agent.token).status, 200);
  // Other tokens and the write counter are apart.
  EXPECT_EQ(call("GET", "/api/agent/tasks", {}, other.token).status, 200);
  // The read counter of this token is full at this point, so a write that passes shows the two are
  // separate.
  EXPECT_EQ(call("POST", "/api/agent/tasks", "{}", agent.token).status, 200);
  clock.set(kNoon + kMinute);
  EXPECT_EQ(call("GET", "/api/agent/tasks", {}, agent.token).status, 200);
}

// Sixty writes fill the minute. What follows checks that every writing route is then refused, and
// that the routes differ in their wording and in whether they leave an audit row.
TEST_F(AgentFrame, WriteLimitRefusesThe61stWriteAndTaskRoutesAuditTheRefusal) {
  auto agent = owner_made_agent();
  clock.set(kNoon);
  for (int i = 0; i < 60; ++i)
    ASSERT_EQ(call("POST", "/api/agent/tasks", "{}", agent.token).status, 200) << i;
  auto refused = call("POST", "/api/agent/tasks", "{}", agent.token);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(error_of(refused), "写得太快了：每分钟最多 60 次（防止 agent 失控）");
  // Creating has no task id yet, so the row's target is a dash; the patch below records the id
  // from its path.
  EXPECT_EQ(audit_rows("action = 'tasks:create' AND ok = 0 AND target = '-' AND note = '超过每分钟写上限'"), 1);
  auto patch = call("PATCH", "/api/agent/tasks/t1", "{\"title\":\"x\"}", agent.token);
  EXPECT_EQ(patch.status, 429);
  EXPECT_EQ(audit_rows("action = 'tasks:patch' AND ok = 0 AND target = 't1'"), 1);
  // The other writing routes refuse with the short text and audit nothing.
  const int64_t before = audit_rows();
  auto thread = call("POST", "/api/agent/tasks/t1/session", "{\"body\":\"\"}", agent.token);
  EXPECT_EQ(thread.status, 429);
  EXPECT_EQ(error_of(thread), "写得太快了：每分钟最多 60 次");
  EXPECT_EQ(call("POST", "/api/agent/tasks/t1/docs", "{\"content\":\"\"}", agent.token).status, 429);
  EXPECT_EQ(audit_rows(), before);
  // Reads are counted apart.
  EXPECT_EQ(call("GET", "/api/agent/tasks", {}, agent.token).status, 200);
  clock.set(kNoon + kMinute);
  EXPECT_EQ(call("POST", "/api/agent/tasks", "{}", agent.token).status, 200);
}

// One agent's token lists the rows of all agents. Each row gets its own time, a second apart, so
// newest first has exactly one right order.
TEST_F(AgentFrame, AuditLogListsEveryAgentNewestFirstWithDeletedMembersNamed) {
  auto first = owner_made_agent({"read"}, "First");
  auto second = owner_made_agent({"read"}, "Second");
  {
    clock.set(kNoon);
    ASSERT_EQ(call("GET", "/api/agent/members", {}, first.token).status, 200);
  }
  {
    clock.set(kNoon + 1000);
    ASSERT_EQ(call("GET", "/api/agent/tasks", {}, second.token).status, 200);
  }
  clock.follow_system();
  {
    auto conn = db.write();
    // No member has the id 'vanished', so the log must fall back to a fixed name instead of
    // dropping the row.
    exec(conn, "INSERT INTO agent_audit (id, token_id, member_id, action, target, ok, note, at) "
               "VALUES ('z', 't', 'vanished', 'tasks:list', '-', 1, 'n', " +
                   std::to_string(kNoon + 2000) + ")");
  }
  clock.set(kNoon + 3000);
  auto body = body_json(call("GET", "/api/agent/audit", {}, first.token));
  const auto& audit = body.find("audit")->as_array();
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_EQ(audit[0].find("memberName")->as_string(), "（已删除的 agent）");
  EXPECT_EQ(audit[1].find("memberName")->as_string(), "Second");
  EXPECT_EQ(audit[1].find("note")->as_string(), "读了一遍日程");
  EXPECT_EQ(audit[2].find("action")->as_string(), "members:list");
  // The note counts the members listed, here the two agents First and Second.
  EXPECT_EQ(audit[2].find("note")->as_string(), "2 人");
  EXPECT_TRUE(audit[2].find("ok")->as_bool());
  // Reading the log leaves no row of its own.
  EXPECT_EQ(audit_rows(), 3);
}

// Compares the whole body, so a renamed, added or reordered key fails. The stored token_id is not
// among the fields, and ok turns from 0 into false. The row dates from 1970, which also shows that
// reading the log prunes nothing.
TEST_F(AgentFrame, AuditLogAnswersEachRowWithItsEightFieldsInKeyOrder) {
  auto agent = owner_made_agent({"read"}, "Bot");
  {
    auto conn = db.write();
    exec(conn, "INSERT INTO agent_audit (id, token_id, member_id, action, target, ok, note, at) "
               "VALUES ('a1', '" + agent.token_id + "', '" + agent.member_id +
                   "', 'tasks:patch', 't9', 0, '没有可改的字段', 1234)");
  }
  EXPECT_EQ(call("GET", "/api/agent/audit", {}, agent.token).body,
            "{\"audit\":[{\"action\":\"tasks:patch\",\"at\":1234,\"id\":\"a1\",\"memberId\":\"" +
                agent.member_id +
                "\",\"memberName\":\"Bot\",\"note\":\"没有可改的字段\",\"ok\":false,"
                "\"target\":\"t9\"}]}");
}

TEST_F(AgentFrame, FirstAuditOfTheProcessPrunesRowsOlderThan90Days) {
  auto agent = owner_made_agent({"read"});
  // 90 days of 86'400'000 ms each.
  constexpr int64_t kNinetyDays = 7'776'000'000;
  {
    auto conn = db.write();
    // The two rows lie one millisecond apart on either side of the cutoff: exactly 90 days old is
    // kept, one millisecond more is removed.
    for (auto [id, age] : {std::pair{"old", kNinetyDays + 1}, std::pair{"edge", kNinetyDays}})
      exec(conn, std::string("INSERT INTO agent_audit (id, token_id, member_id, action, target, ok, "
                             "note, at) VALUES ('") + id + "', 't', 'm', 'a', '-', 1, 'n', " +
                     std::to_string(kNoon - age) + ")");
  }
  // The counter belongs to the process, and earlier tests may have moved it on. Without the reset
  // the next insert might not be the one that prunes.
  agent::AUDIT_INSERTS = 0;  // as after a restart
  clock.set(kNoon);
  ASSERT_EQ(call("GET", "/api/agent/members", {}, agent.token).status, 200);
  EXPECT_EQ(audit_rows("id = 'old'"), 0);
  EXPECT_EQ(audit_rows("id = 'edge'"), 1);
  // The edge row and the row just written by the members call.
  EXPECT_EQ(audit_rows(), 2);
}

// Hidden and deleted are different things here: visible = 0 keeps a member in the list, while
// deleted_at takes it out.
TEST_F(AgentFrame, MembersListLeavesOutDeletedAndKeepsInvisibleMembers) {
  auto agent = owner_made_agent({"read"}, "Bot");
  add_member("Ann");
  auto hidden = add_member("Hidden");
  auto gone = add_member("Gone");
  {
    auto conn = db.write();
    exec(conn, "UPDATE member SET visible = 0 WHERE id = '" + hidden + "'");
    exec(conn, "UPDATE member SET deleted_at = 5 WHERE id = '" + gone + "'");
  }
  auto response = call("GET", "/api/agent/members", {}, agent.token);
  // Ann's id is read back from the response itself, so for her only the place, kind and name are
  // really checked.
  EXPECT_EQ(response.body,
            "{\"members\":[{\"id\":\"" + agent.member_id + "\",\"kind\":\"agent\",\"name\":\"Bot\"},"
            "{\"id\":\"" + body_json(response).find("members")->as_array()[1].find("id")->as_string() +
                "\",\"kind\":\"human\",\"name\":\"Ann\"},{\"id\":\"" + hidden +
                "\",\"kind\":\"human\",\"name\":\"Hidden\"}]}");
  // The audit note counts the members answered, so Gone is not in the 3.
  EXPECT_EQ(audit_rows("action = 'members:list' AND note = '3 人'"), 1);
}

TEST_F(AgentFrame, WriteHoldIsCountedPerThreadAndGivenBackOnRelease) {
  EXPECT_FALSE(WriteHold::held_here());
  {
    // The take returns an optional, which is empty when no writer could be had.
    auto hold = WriteHold::take(state);
    ASSERT_TRUE(hold.has_value());
    EXPECT_TRUE(WriteHold::held_here());
    // A move hands the hold over without counting it twice or dropping it; the thread still holds
    // the writer once.
    auto moved = std::move(*hold);
    EXPECT_TRUE(WriteHold::held_here());
    moved.release();
    EXPECT_FALSE(WriteHold::held_here());
    // Once given back the writer can be taken again at once.
    auto again = WriteHold::take(state);
    EXPECT_TRUE(again.has_value());
  }
  // At the end of the block the moved-from, the released and the last hold are all destroyed. The
  // count must come out at zero, so the first two may not give anything back a second time.
  EXPECT_FALSE(WriteHold::held_here());
}

// The work of a grouped write runs on whichever thread leads its group: that
// thread counts as holding the writer while the work runs, so that an audit
// inside it is caught as one inside a WriteHold.
TEST_F(AgentFrame, AGroupedWriteHoldsTheWriterOnlyWhileItsWorkRuns) {
  EXPECT_FALSE(WriteHold::held_here());
  // Filled in from inside the work, because held_here() asked afterwards would only tell about the
  // time after the writer was given back.
  bool held_in_work = false;
  auto written = write_in_group(state, [&](pool::PooledConn&) -> ApiResult<int> {
    held_in_work = WriteHold::held_here();
    return 7;
  });
  ASSERT_TRUE(written.has_value());
  EXPECT_EQ(*written, 7);
  EXPECT_TRUE(held_in_work);
  EXPECT_FALSE(WriteHold::held_here());
}

#ifndef NDEBUG
// EXPECT_DEATH runs the block in a child process, so the abort and the hold taken there do not
// touch this one. The test exists only in builds without NDEBUG.
TEST_F(AgentFrame, SecondTakeOfTheWriterOnOneThreadStopsDebugBuilds) {
  EXPECT_DEATH(
      {
        auto first = WriteHold::take(state);
        auto second = WriteHold::take(state);
      },
      "already held");
}
#endif

}  // namespace
}  // namespace tamrisk::agent_api
