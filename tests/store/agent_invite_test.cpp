// Agent invite codes and their redemption into an account, a member and a
// token in one transaction.
#include <gtest/gtest.h>

#include "store/agent.h"
#include "store/agent_invite.h"
#include "store/auth.h"
#include "store/auth_invite.h"
#include "store/auth_session.h"
#include "store/blob.h"
#include "support/test_sql.h"
#include "support/test_store.h"

namespace tamrisk {
namespace {

using testing::TempStore;
using testing::exec;

// Takes agent invites from creation through listing to redemption on a temporary database, then
// reads the tables back to see what was stored. Time is passed in as a number, so expiry is tested
// to the millisecond without waiting. A redemption has three outcomes: an error, a success holding
// nothing when the code is not accepted, and a success holding the new ids and token. That is why
// results are often dereferenced twice. The last test runs the account functions under a log
// capture and searches it for their secrets.
constexpr int64_t T = 1'700'000'000'000;
// Seven days in milliseconds: 7 * 24 * 3600 * 1000. It is the lifetime create() gives an invite,
// and it must change together with that.
constexpr int64_t kWeek = 604'800'000;

// The table name is joined into the text because SQL parameters can stand for values but not for
// table names.
int64_t count(pool::PooledConn& conn, const std::string& table) {
  return testing::scalar_i64(conn, "SELECT COUNT(*) FROM " + table);
}

// Inserts the row directly so that a test controls the exact spelling of the colour and the
// deletion mark. The arguments go into the SQL unescaped, so they must not contain a single quote.
void add_member(pool::PooledConn& conn, const std::string& id, const std::string& color,
                bool deleted = false) {
  exec(conn, "INSERT INTO member (id, display_name, kind, color, visible, created_at, deleted_at) "
             "VALUES ('" + id + "', 'x', 'human', '" + color + "', 1, 0, " +
                 (deleted ? "1" : "NULL") + ")");
}

// Scopes are trimmed first and then checked against the known words, so " read" survives while
// "root" is dropped without an error. Only a list with nothing left is refused.
TEST(AgentInvites, CreateKeepsOnlyTheHashAndFilteredScopes) {
  TempStore db;
  auto conn = db.write();
  auto issued = agent_invite::create(conn, "Claude", {" read", "mail:send ", "root"}, "owner", T);
  ASSERT_TRUE(issued) << issued.error().full_text();
  EXPECT_EQ(issued->code.size(), 64u);
  EXPECT_EQ(issued->expires_at, T + kWeek);
  auto stmt = *sqlite::Statement::prepare(conn.conn(), "SELECT code_hash, scopes FROM agent_invite");
  ASSERT_TRUE(*stmt.step());
  // The plain code exists only in the returned value. Lookup works by hashing what the caller
  // presents, so this digest must stay the SHA-256 of the code as issued.
  EXPECT_EQ(*stmt.get_text(0), files::sha256_hex(issued->code));
  EXPECT_EQ(*stmt.get_text(1), "read,mail:send");

  auto refused = agent_invite::create(conn, "X", {"root"}, "owner", T);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().full_text(), "至少给一个 scope");
  // Still the one invite from above: the refused call wrote no row.
  EXPECT_EQ(count(conn, "agent_invite"), 1);
}

TEST(AgentInvites, RedeemMakesAccountMemberAndTokenOnce) {
  TempStore db;
  auto conn = db.write();
  auto issued = *agent_invite::create(conn, "Claude", {"read", "tasks:write"}, "owner", T);
  // The added blanks and newline stand for a sloppy paste. redeem() has to trim before hashing, or
  // the digest would not be found.
  auto agent = agent_invite::redeem(conn, "  " + issued.code + "\n", T + 10);
  ASSERT_TRUE(agent) << agent.error().full_text();
  ASSERT_TRUE(*agent);
  const domain::RedeemedAgent& made = **agent;

  auto user = **auth::user_by_id(conn, made.user_id);
  EXPECT_EQ(user.email, made.user_id + "@agent.local");
  EXPECT_EQ(user.display_name, "Claude");
  EXPECT_EQ(user.role, "editor");
  EXPECT_FALSE(user.is_owner);
  // An agent account has no usable password, so even an empty one must fail. The token is its way
  // in.
  EXPECT_FALSE(auth::verify_password("", **auth::password_hash_by_email(conn, user.email)));

  auto token = **agent::token_by_hash(conn, made.token);
  EXPECT_EQ(token.member_id, made.member_id);
  EXPECT_EQ(token.user_id, made.user_id);
  EXPECT_EQ(token.label, "Claude");
  EXPECT_EQ(token.scopes, (std::vector<std::string>{"read", "tasks:write"}));
  EXPECT_EQ(*agent::user_of_member(conn, made.member_id), made.user_id);

  auto member = *sqlite::Statement::prepare(
      conn.conn(), "SELECT display_name, kind, color, visible FROM member WHERE id = ?1");
  ASSERT_TRUE(member.bind(1, made.member_id));
  ASSERT_TRUE(*member.step());
  EXPECT_EQ(*member.get_text(0), "Claude");
  EXPECT_EQ(*member.get_text(1), "agent");
  // No member existed before, so the first palette entry was free.
  EXPECT_EQ(*member.get_text(2), "#ED201D");
  EXPECT_EQ(*member.get_i64(3), 1);

  auto kind = *sqlite::Statement::prepare(conn.conn(), "SELECT kind FROM user WHERE id = ?1");
  ASSERT_TRUE(kind.bind(1, made.user_id));
  ASSERT_TRUE(*kind.step());
  EXPECT_EQ(*kind.get_text(0), "agent");

  // A used code is not an error: the call succeeds and holds nothing, the same answer as for the
  // unknown code on the next line.
  EXPECT_FALSE(*agent_invite::redeem(conn, issued.code, T + 11));
  EXPECT_FALSE(*agent_invite::redeem(conn, std::string(64, 'a'), T));
  auto listed = *agent_invite::list_recent(conn, T + 11);
  ASSERT_EQ(listed.size(), 1u);
  // The time of the successful redemption. The refused attempt at T + 11 did not overwrite it.
  EXPECT_EQ(listed[0].used_at, T + 10);
  EXPECT_FALSE(listed[0].alive);
}

// Pins the two comparisons at the expiry instant. Redemption accepts a time equal to expires_at,
// while the listing calls an invite alive only before it. "edge" expires at T + 1 + kWeek: at that
// millisecond it is listed as not alive and can still be redeemed.
TEST(AgentInvites, AcceptedAtExpiryButNotAliveThere) {
  TempStore db;
  auto conn = db.write();
  auto late = *agent_invite::create(conn, "late", {"read"}, "owner", T);
  auto edge = *agent_invite::create(conn, "edge", {"read"}, "owner", T + 1);
  EXPECT_FALSE(*agent_invite::redeem(conn, late.code, T + kWeek + 1));

  auto listed = *agent_invite::list_recent(conn, T + 1 + kWeek);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0].id, edge.id);
  EXPECT_FALSE(listed[0].alive);
  // One millisecond before its expiry "edge" is alive. Entry 0 is the newest invite.
  EXPECT_TRUE(agent_invite::list_recent(conn, T + kWeek)->at(0).alive);
  EXPECT_TRUE(*agent_invite::redeem(conn, edge.code, T + 1 + kWeek));
}

TEST(AgentInvites, FailureInsideTheTransactionLeavesNothing) {
  TempStore db;
  auto conn = db.write();
  auto issued = *agent_invite::create(conn, "Bot", {"read"}, "owner", T);
  // Scopes stored by an older version that no longer knows them: the token
  // step refuses, after the account and the member were already inserted.
  exec(conn, "UPDATE agent_invite SET scopes = 'admin'");
  auto failed = agent_invite::redeem(conn, issued.code, T);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full_text(), "至少给一个 scope");
  // An open transaction would leave the connection unusable for the next redemption, which needs
  // one of its own.
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(count(conn, "user"), 0);
  EXPECT_EQ(count(conn, "member"), 0);
  EXPECT_EQ(count(conn, "agent_token"), 0);
  // The failed attempt must not use up the code. The redemption at the end of the test depends on
  // that.
  EXPECT_TRUE(agent_invite::list_recent(conn, T)->at(0).alive);

  exec(conn, "UPDATE agent_invite SET scopes = 'read'");
  EXPECT_TRUE(*agent_invite::redeem(conn, issued.code, T));
}

// Colours are compared without regard to case, so the lower-case rows take the first two palette
// entries. The third belongs to a deleted member and is handed out.
TEST(AgentInvites, MemberColourIsTheFirstFreePaletteEntry) {
  TempStore db;
  auto conn = db.write();
  add_member(conn, "a", "#ed201d");
  add_member(conn, "b", "#d06b65");
  add_member(conn, "c", "#FD7941", true);  // deleted: its colour is free again
  auto issued = *agent_invite::create(conn, "Bot", {"read"}, "owner", T);
  auto made = **agent_invite::redeem(conn, issued.code, T);
  auto stmt = *sqlite::Statement::prepare(conn.conn(), "SELECT color FROM member WHERE id = ?1");
  ASSERT_TRUE(stmt.bind(1, made.member_id));
  ASSERT_TRUE(*stmt.step());
  EXPECT_EQ(*stmt.get_text(0), "#FD7941");
}

TEST(AgentInvites, ColourChoiceTable) {
  std::vector<std::string> all;
  for (auto c : domain::AGENT_PALETTE) all.emplace_back(c);
  std::vector<std::string> twelve = all;
  // Two more live colours, one outside the palette and one repeated. The fallback counts list
  // entries, not distinct colours: 12 mod 10 gives index 2, the third entry.
  twelve.push_back("#000000");
  twelve.push_back("#ED201D");
  struct Case {
    std::vector<std::string> live;
    std::string chosen;
  };
  const Case cases[] = {
      {{}, "#ED201D"},
      {{"#ed201d", "#D06B65"}, "#FD7941"},
      {{"#ED201D "}, "#ED201D"},  // only exact 7-character colours can match
      {twelve, "#FD7941"},        // all ten taken: position 12 mod 10
      {all, "#ED201D"},           // 10 mod 10
  };
  for (const Case& c : cases) EXPECT_EQ(agent_invite::choose_color(c.live), c.chosen);
}

TEST(AgentInvites, RecentListHoldsTwenty) {
  TempStore db;
  auto conn = db.write();
  for (int i = 0; i < 25; ++i)
    ASSERT_TRUE(agent_invite::create(conn, std::to_string(i), {"read"}, "owner", T + i));
  // Labels 0 to 24 were created in that order, so the twenty newest run from 24 down to 5.
  auto listed = *agent_invite::list_recent(conn, T);
  ASSERT_EQ(listed.size(), 20u);
  EXPECT_EQ(listed.front().label, "24");
  EXPECT_EQ(listed.back().label, "5");
}

TEST(AccountLogging, NoPlainTokenOrCodeReachesTheLog) {
  TempStore db;
  auto conn = db.write();
  // Must be in place before the first account call, or lines logged by that call would be missed.
  testing::LogCapture log;
  auto user = *auth::create_user(conn, "a@x", "A", "hunter2", true, T);
  // The order matters: secrets[1] is used below as the session token.
  std::vector<std::string> secrets = {
      "hunter2",
      *auth::create_session(conn, user.id, T, kWeek),
      auth::insert_invite(conn, std::nullopt, "", user.id, T, kWeek)->code,
      agent::create_token(conn, "m", "x", {"read"}, T)->token,
      auth::generate_recovery_code(),
  };
  auto code = *agent_invite::create(conn, "Bot", {"read"}, user.id, T);
  secrets.push_back(code.code);
  secrets.push_back((**agent_invite::redeem(conn, code.code, T)).token);
  (void)auth::session_user(conn, secrets[1], T + kWeek);  // expired path
  for (const std::string& secret : secrets) EXPECT_EQ(log.count(secret), 0u);
}

}  // namespace
}  // namespace tamrisk
