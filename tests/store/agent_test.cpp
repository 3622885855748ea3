// Agent tokens with their scopes, and the agent audit log with its pruning.
#include <gtest/gtest.h>

#include "domain/clock.h"
#include "store/agent.h"
#include "store/agent_audit.h"
#include "store/auth.h"
#include "store/blob.h"
#include "support/test_sql.h"
#include "support/test_store.h"

namespace tamrisk {
namespace {

using testing::TempStore;
using testing::exec;

// Exercises agent tokens and the audit log on a temporary database. The token tests create a
// token, look it up by its plain text and follow it through use, scope changes, revocation and
// restoring. The audit tests share a fixture, because pruning depends on a counter kept outside
// the database as well as on the rows. Rows that the normal calls would not produce, such as very
// old entries or odd scope text, are written with plain SQL.
constexpr int64_t T = 1'700'000'000'000;
// Ninety days in milliseconds: 90 * 86,400,000. It mirrors the age limit used by prune_audit().
constexpr int64_t kKeep = 7'776'000'000;

TEST(AgentTokens, CreateStoresOnlyTheHashAndFilteredScopes) {
  TempStore db;
  auto conn = db.write();
  auto issued = agent::create_token(conn, "m1", "laptop", {" read ", "READ", "tasks:write", "read"}, T);
  ASSERT_TRUE(issued) << issued.error().full_text();
  EXPECT_EQ(issued->token.size(), 64u);
  // "READ" is gone because scope words are case-sensitive, and the second "read" stays because
  // repeats are not removed.
  EXPECT_EQ(testing::scalar_i64(conn, "SELECT COUNT(*) FROM agent_token WHERE token_hash = '" +
                            files::sha256_hex(issued->token) + "' AND scopes = 'read,tasks:write,read'"),
            1);
  EXPECT_EQ(testing::scalar_i64(conn, "SELECT COUNT(*) FROM agent_token WHERE token_hash = '" + issued->token + "'"),
            0);

  auto found = *agent::token_by_hash(conn, issued->token);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->id, issued->id);
  EXPECT_EQ(found->member_id, "m1");
  EXPECT_EQ(found->label, "laptop");
  EXPECT_EQ(found->scopes, (std::vector<std::string>{"read", "tasks:write", "read"}));
  EXPECT_EQ(found->created_at, T);
  EXPECT_FALSE(found->last_used_at);
  EXPECT_FALSE(found->user_id);
  EXPECT_FALSE(found->revoked);
  // Unlike an invite code, a token is not trimmed: one extra blank gives another digest and finds
  // nothing.
  EXPECT_FALSE(*agent::token_by_hash(conn, issued->token + " "));
  // The stored digest is no substitute for the token, since the lookup hashes whatever it is
  // given.
  EXPECT_FALSE(*agent::token_by_hash(conn, files::sha256_hex(issued->token)));
}

TEST(AgentTokens, NoKnownScopeWritesNothing) {
  TempStore db;
  auto conn = db.write();
  auto issued = agent::create_token(conn, "m1", "x", {"admin"}, T);
  ASSERT_FALSE(issued);
  EXPECT_EQ(issued.error().full_text(), "至少给一个 scope");
  EXPECT_EQ(testing::scalar_i64(conn, "SELECT COUNT(*) FROM agent_token"), 0);
}

// Limits writes for a busy token: last_used_at moves only when the stored time is more than 60,000
// ms old. A gap of exactly 60,000 changes nothing, one of 60,001 does. A token never used before
// takes the first time at once.
TEST(AgentTokens, TouchMovesOnlyAfterAMinute) {
  TempStore db;
  auto conn = db.write();
  auto issued = *agent::create_token(conn, "m1", "x", {"read"}, T);
  // Reads the row again at each call, so the checks see what is stored and not an earlier copy.
  auto last_used = [&] { return (*agent::token_by_hash(conn, issued.token))->last_used_at; };
  ASSERT_TRUE(agent::touch_token(conn, issued.id, T));
  EXPECT_EQ(last_used(), T);
  ASSERT_TRUE(agent::touch_token(conn, issued.id, T + 60'000));
  EXPECT_EQ(last_used(), T);
  ASSERT_TRUE(agent::touch_token(conn, issued.id, T + 60'001));
  EXPECT_EQ(last_used(), T + 60'001);
  // An unknown id is no error; the update simply has no row to change.
  EXPECT_TRUE(agent::touch_token(conn, "missing", T));
}

TEST(AgentTokens, ScopeChangesOnlyOnLiveTokens) {
  TempStore db;
  auto conn = db.write();
  auto issued = *agent::create_token(conn, "m1", "x", {"read"}, T);
  // Returns the scopes that were really stored, trimmed and without the unknown word, so a caller
  // can show them without reading the token again.
  auto kept = agent::set_scopes(conn, issued.id, {"docs:write", " mail:send", "nope"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(*kept, (std::vector<std::string>{"docs:write", "mail:send"}));
  EXPECT_EQ((*agent::token_by_hash(conn, issued.token))->scopes, *kept);

  // Wrong case leaves no known scope. An empty set is refused, with a message that points to
  // revoking instead.
  auto none = agent::set_scopes(conn, issued.id, {"Read"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().full_text(), "至少要留一个权限；全关掉请直接撤销这个 token");

  EXPECT_EQ(agent::set_scopes(conn, "missing", {"read"}).error().full_text(),
            "没有这个 token，或者它已经被撤销");
  // After this the id exists but counts as not live, so set_scopes() gives the same message as for
  // a missing one.
  ASSERT_TRUE(*agent::revoke_token(conn, issued.id));
  EXPECT_EQ(agent::set_scopes(conn, issued.id, {"read"}).error().full_text(),
            "没有这个 token，或者它已经被撤销");
  EXPECT_EQ((*agent::token_by_hash(conn, issued.token))->scopes, *kept);
}

TEST(AgentTokens, RevokeAndRestoreAreFlags) {
  // revoke_token() takes no time argument and stamps the row from the store's clock. The clock is
  // declared before the store so that it is destroyed after it.
  domain::ManualClock clock;
  TempStore db(clock);
  auto conn = db.write();
  auto issued = *agent::create_token(conn, "m1", "x", {"read"}, T);
  int64_t first_revocation = 0;
  clock.set(T + 1);
  EXPECT_TRUE(*agent::revoke_token(conn, issued.id));
  first_revocation = T + 1;
  clock.set(T + 2);
  // False means that nothing changed. The first revocation time stays T + 1 although the clock now
  // says T + 2.
  EXPECT_FALSE(*agent::revoke_token(conn, issued.id));
  EXPECT_EQ(testing::scalar_i64(conn, "SELECT revoked_at FROM agent_token"), first_revocation);
  auto revoked = *agent::token_by_hash(conn, issued.token);
  ASSERT_TRUE(revoked);
  EXPECT_TRUE(revoked->revoked);  // still answered: the guard decides

  // Restoring works once and then reports false, just as revoking does.
  EXPECT_TRUE(*agent::restore_token(conn, issued.id));
  EXPECT_FALSE(*agent::restore_token(conn, issued.id));
  EXPECT_FALSE((*agent::token_by_hash(conn, issued.token))->revoked);
  EXPECT_FALSE(*agent::revoke_token(conn, "missing"));
  EXPECT_FALSE(*agent::restore_token(conn, "missing"));
}

// Reading does not filter or tidy what is stored, so a trailing comma yields an empty last scope.
TEST(AgentTokens, StoredScopeTextIsSplitAsIs) {
  TempStore db;
  auto conn = db.write();
  auto issued = *agent::create_token(conn, "m1", "x", {"read"}, T);
  exec(conn, "UPDATE agent_token SET scopes = 'read,'");
  EXPECT_EQ((*agent::token_by_hash(conn, issued.token))->scopes,
            (std::vector<std::string>{"read", ""}));
}

TEST(AgentTokens, ListIsTheTwoHundredNewest) {
  TempStore db;
  auto conn = db.write();
  for (int i = 0; i < 250; ++i)
    ASSERT_TRUE(agent::create_token(conn, "m1", std::to_string(i), {"read"}, T + i));
  auto tokens = *agent::list_tokens(conn);
  ASSERT_EQ(tokens.size(), 200u);
  EXPECT_EQ(tokens.front().label, "249");
  // Tokens 249 down to 50 make the 200 newest.
  EXPECT_EQ(tokens.back().label, "50");
}

TEST(AgentTokens, UserOfMemberIsTheNewestLiveTokensAccount) {
  TempStore db;
  auto conn = db.write();
  EXPECT_FALSE(*agent::user_of_member(conn, "m1"));
  // create_token() leaves user_id empty, so the test fills it in by SQL for two of the three
  // tokens.
  auto older = *agent::create_token(conn, "m1", "a", {"read"}, T);
  auto newer = *agent::create_token(conn, "m1", "b", {"read"}, T + 1);
  (void)*agent::create_token(conn, "m1", "c", {"read"}, T + 2);  // no account
  exec(conn, "UPDATE agent_token SET user_id = 'u-old' WHERE id = '" + older.id + "'");
  exec(conn, "UPDATE agent_token SET user_id = 'u-new' WHERE id = '" + newer.id + "'");
  // Token "c" is newer but has no account, so it is passed over rather than ending the search.
  EXPECT_EQ(*agent::user_of_member(conn, "m1"), "u-new");
  ASSERT_TRUE(agent::revoke_token(conn, newer.id));
  EXPECT_EQ(*agent::user_of_member(conn, "m1"), "u-old");
  EXPECT_FALSE(*agent::user_of_member(conn, "m2"));
}

// Fixture for the audit tests. GoogleTest builds a new object for each test, so the database
// starts empty each time, but the insert counter lives outside it and has to be reset by hand.
class AgentAudit : public ::testing::Test {
 protected:
  // At 0 the next successful insert prunes. Without the reset, the outcome would depend on which
  // tests ran before.
  void SetUp() override { agent::AUDIT_INSERTS = 0; }
  // Writes past audit(), so the row neither moves the counter nor sets off a prune. The id must
  // not contain a single quote.
  void add_old_row(pool::PooledConn& conn, const std::string& id, int64_t at) {
    exec(conn, "INSERT INTO agent_audit (id, token_id, member_id, action, target, ok, note, at) "
               "VALUES ('" + id + "', 't', 'm', 'x', '', 1, '', " + std::to_string(at) + ")");
  }
  bool has_row(pool::PooledConn& conn, const std::string& id) {
    return testing::scalar_i64(conn, "SELECT COUNT(*) FROM agent_audit WHERE id = '" + id + "'") == 1;
  }
  TempStore db;
};

// Pruning runs when the counter, before the insert, is a multiple of 200. Inserts 1 and 201 prune,
// while 2 and 200 do not. The counter is set by hand to reach the second round without 199 real
// inserts.
TEST_F(AgentAudit, FirstInsertPrunesThenEveryTwoHundredth) {
  auto conn = db.write();
  add_old_row(conn, "old-1", T - kKeep - 1);
  ASSERT_TRUE(agent::audit(conn, "t", "m", "tasks:create", "x", true, "", T));
  EXPECT_FALSE(has_row(conn, "old-1"));

  add_old_row(conn, "old-2", T - kKeep - 1);
  ASSERT_TRUE(agent::audit(conn, "t", "m", "tasks:create", "x", true, "", T));
  EXPECT_TRUE(has_row(conn, "old-2"));  // second insert does not prune

  agent::AUDIT_INSERTS = 199;  // as after 199 successful inserts
  {
    // A failed insert (the read connection refuses it) leaves the counter.
    auto read = db.read();
    EXPECT_FALSE(agent::audit(read, "t", "m", "x", "", true, "", T));
  }
  EXPECT_EQ(agent::AUDIT_INSERTS, 199u);
  ASSERT_TRUE(agent::audit(conn, "t", "m", "x", "", true, "", T));  // 200th
  EXPECT_TRUE(has_row(conn, "old-2"));
  ASSERT_TRUE(agent::audit(conn, "t", "m", "x", "", true, "", T));  // 201st
  EXPECT_FALSE(has_row(conn, "old-2"));
}

// The cut is strict: a row goes only when it is older than now minus ninety days, so one at
// exactly T - kKeep stays.
TEST_F(AgentAudit, AgeCutOffKeepsTheRowExactlyNinetyDaysOld) {
  auto conn = db.write();
  add_old_row(conn, "edge", T - kKeep);
  add_old_row(conn, "older", T - kKeep - 1);
  ASSERT_TRUE(agent::prune_audit(conn, T));
  EXPECT_TRUE(has_row(conn, "edge"));
  EXPECT_FALSE(has_row(conn, "older"));
}

TEST_F(AgentAudit, CountCutOffKeepsFiftyThousandNewest) {
  auto conn = db.write();
  // 50000 rows at T, T+1, ... and one older row that is the one to go.
  exec(conn,
       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 49999) "
       "INSERT INTO agent_audit (id, token_id, member_id, action, target, ok, note, at) "
       "SELECT 'r' || i, 't', 'm', 'x', '', 1, '', " + std::to_string(T) + " + i FROM n");
  // Exactly at the limit, nothing may go. The rows are dated T or later, so the age rule cannot
  // touch them either.
  ASSERT_TRUE(agent::prune_audit(conn, T));
  EXPECT_EQ(testing::scalar_i64(conn, "SELECT COUNT(*) FROM agent_audit"), 50'000);
  // Only five milliseconds old, so the age rule keeps it. It goes because it is the oldest of
  // 50,001 rows.
  add_old_row(conn, "oldest", T - 5);
  ASSERT_TRUE(agent::prune_audit(conn, T));
  EXPECT_EQ(testing::scalar_i64(conn, "SELECT COUNT(*) FROM agent_audit"), 50'000);
  EXPECT_FALSE(has_row(conn, "oldest"));
  EXPECT_TRUE(has_row(conn, "r0"));
}

TEST_F(AgentAudit, ListingNamesMembersNewestFirst) {
  auto conn = db.write();
  exec(conn, "INSERT INTO member (id, display_name, kind, color, visible, created_at, deleted_at) "
             "VALUES ('m-live', 'Bot', 'agent', '#ED201D', 1, 0, NULL), "
             "('m-gone', 'Old bot', 'agent', '#ED201D', 1, 0, 5)");
  ASSERT_TRUE(agent::audit(conn, "t1", "m-live", "tasks:patch", "task-1", true, "title", T + 2));
  ASSERT_TRUE(agent::audit(conn, "t1", "m-gone", "docs:write", "task-2", false, "denied", T + 1));
  // The log accepts a member id with no member row. The listing must still show such an entry,
  // under a placeholder name.
  ASSERT_TRUE(agent::audit(conn, "t1", "m-none", "x", "", true, "", T));
  exec(conn, "UPDATE agent_audit SET ok = 2 WHERE member_id = 'm-none'");

  auto entries = *agent::list_audit(conn, 50);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].member_name, "Bot");
  EXPECT_EQ(entries[0].action, "tasks:patch");
  EXPECT_EQ(entries[0].target, "task-1");
  EXPECT_EQ(entries[0].note, "title");
  EXPECT_TRUE(entries[0].ok);
  EXPECT_EQ(entries[1].member_name, "Old bot");  // soft-deleted: its name stays
  EXPECT_FALSE(entries[1].ok);
  EXPECT_EQ(entries[2].member_name, "（已删除的 agent）");
  EXPECT_TRUE(entries[2].ok);  // any non-zero is true
  EXPECT_EQ(agent::list_audit(conn, 2)->size(), 2u);

  // Text where a number belongs makes the whole listing fail; the row is not skipped or guessed
  // at.
  exec(conn, "UPDATE agent_audit SET ok = 'yes' WHERE member_id = 'm-none'");
  EXPECT_FALSE(agent::list_audit(conn, 50));
}

}  // namespace
}  // namespace tamrisk
