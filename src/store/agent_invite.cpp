/*
 * Issues invite codes for agents and redeems a code into a working agent. create stores the hash
 * of a random code with a label, scopes and an expiry; redeem hashes the code it is given, finds
 * that row and, in one transaction, has issue_agent build an account, a member and a token from
 * it. The invite's label becomes the name of all three. Token creation and scope handling are
 * borrowed from the agent store, so both follow the same scope rules.
 */
#include "store/agent_invite.h"

#include "domain/agent.h"
#include "domain/member.h"
#include "store/agent.h"
#include "domain/validate_text.h"
#include "store/auth.h"
#include "store/blob.h"
#include "store/ids.h"
#include "store/members.h"
#include "store/sqlite.h"

namespace tamrisk::agent_invite {

namespace {

// Scopes stay in their stored comma-joined form until issue_agent splits them.
struct StoredInvite {
  std::string id;
  std::string label;
  std::string scopes;
  int64_t expires_at = 0;
  std::optional<int64_t> used_at;
};

// Returns used and expired invites as well; redeem judges them from the fields.
Result<std::optional<StoredInvite>> find_by_hash(pool::PooledConn& conn,
                                                 const std::string& code_hash) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      "SELECT id, label, scopes, expires_at, used_at FROM agent_invite WHERE code_hash = ?1"));
  TRY_STATUS(stmt.bind(1, code_hash));
  if (!TRY(stmt.step())) return std::nullopt;
  StoredInvite invite;
  invite.id = TRY(stmt.get_text(0));
  invite.label = TRY(stmt.get_text(1));
  invite.scopes = TRY(stmt.get_text(2));
  invite.expires_at = TRY(stmt.get_i64(3));
  invite.used_at = TRY(stmt.get_opt_i64(4));
  return invite;
}

// Folds only a to z, so "#ff8800" matches "#FF8800" and the result does not depend on the locale.
bool same_color_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

// Deleted members are left out, which frees their colours for new agents. Members of every kind
// count, not just agents.
Result<std::vector<std::string>> live_member_colors(pool::PooledConn& conn) {
  auto stmt =
      TRY(sqlite::Statement::prepare(conn.conn(), "SELECT color FROM member WHERE deleted_at IS NULL"));
  std::vector<std::string> colors;
  while (TRY(stmt.step())) colors.push_back(TRY(stmt.get_text(0)));
  return colors;
}

// Steps of the redemption that run inside its transaction.
Result<RedeemedAgent> issue_agent(pool::PooledConn& conn, const StoredInvite& invite,
                                  int64_t now) {
  // The ids made here tie the rows together: the member id goes into the token, and the user id
  // into both the token and the used invite. The address is built from the user id, so it differs
  // for each agent even when labels repeat.
  RedeemedAgent agent;
  agent.user_id = store::new_id();
  TRY(sqlite::run(
      conn.conn(),
      "INSERT INTO user (id, email, display_name, password_hash, is_owner, created_at, kind) "
      "VALUES (?1, ?2, ?3, '', 0, ?4, 'agent')",
      agent.user_id, agent.user_id + std::string(domain::AGENT_EMAIL_SUFFIX), invite.label, now));

  agent.member_id = store::new_id();
  domain::Member member;
  member.id = agent.member_id;
  member.display_name = invite.label;
  member.kind = domain::MemberKind::Agent;
  // The colours are read before the new member is inserted, so its own colour plays no part in the
  // choice.
  member.color = choose_color(TRY(live_member_colors(conn)));
  member.visible = true;
  TRY_STATUS(members::insert(conn, member));

  // create_token filters the scopes again, so words no longer known are dropped now. If none
  // remain it fails, and the redemption ends before its commit.
  auto token = TRY(agent::create_token(conn, agent.member_id, invite.label,
                                       agent::split_scopes(invite.scopes), now));
  agent.token = std::move(token.token);

  // create_token leaves user_id empty, so the account is attached here; without it, user_of_member
  // would not find this agent's account.
  TRY(sqlite::run(conn.conn(), "UPDATE agent_token SET user_id = ?1 WHERE id = ?2", agent.user_id,
                  token.id));

  TRY(sqlite::run(conn.conn(), "UPDATE agent_invite SET used_at = ?1, used_by = ?2 WHERE id = ?3",
                  now, agent.user_id, invite.id));
  return agent;
}

}  // namespace

// Forwards to the token store so that invites and tokens accept the same words.
bool is_known_scope(std::string_view word) { return agent::is_known_scope(word); }


// Takes the first palette colour no live member has. Once all are taken, the number of live
// colours, repeats included, picks one in rotation: for a palette of 6 and 13 live colours, 13 % 6
// is index 1.
std::string choose_color(const std::vector<std::string>& live_colors) {
  for (std::string_view candidate : domain::AGENT_PALETTE) {
    bool taken = false;
    for (const std::string& color : live_colors)
      if (same_color_ignoring_ascii_case(color, candidate)) taken = true;
    if (!taken) return std::string(candidate);
  }
  return std::string(domain::AGENT_PALETTE[live_colors.size() % domain::AGENT_PALETTE.size()]);
}

// Fails before writing when no known scope is left. The plain code leaves only through the
// returned value, so a lost code can't be read back from the table.
Result<IssuedAgentInvite> create(pool::PooledConn& conn, std::string_view label,
                                 const std::vector<std::string>& scopes,
                                 std::string_view created_by, int64_t now) {
  IssuedAgentInvite issued;
  issued.code = store::random_hex_token();
  issued.id = store::new_id();
  std::vector<std::string> kept = agent::filter_scopes(scopes);
  if (kept.empty()) return std::unexpected(store::StoreError::message("至少给一个 scope"));
  issued.expires_at = now + LIFETIME_MS;
  TRY(sqlite::run(conn.conn(),
                  "INSERT INTO agent_invite (id, code_hash, label, scopes, created_by, created_at, "
                  "expires_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                  issued.id, files::sha256_hex(issued.code), label, agent::join_scopes(kept),
                  created_by, now, issued.expires_at));
  return issued;
}

Result<std::vector<AgentInvite>> list_recent(pool::PooledConn& conn, int64_t now) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      "SELECT id, label, expires_at, used_at FROM agent_invite "
      "ORDER BY created_at DESC LIMIT 20"));
  std::vector<AgentInvite> invites;
  while (TRY(stmt.step())) {
    AgentInvite invite;
    invite.id = TRY(stmt.get_text(0));
    invite.label = TRY(stmt.get_text(1));
    invite.expires_at = TRY(stmt.get_i64(2));
    invite.used_at = TRY(stmt.get_opt_i64(3));
    // Worked out against the caller's `now` on each listing, so an invite stops being alive
    // without any write to its row.
    invite.alive = !invite.used_at && now < invite.expires_at;
    invites.push_back(std::move(invite));
  }
  return invites;
}

// An empty optional means the code is refused, while an error means that issuing the agent failed
// after the code was accepted. Callers need to handle the two separately.
Result<std::optional<RedeemedAgent>> redeem(pool::PooledConn& conn, std::string_view code,
                                            int64_t now) {
  // Every failure of the look-up reads as "this code cannot be used": the
  // public route answers all of them with one refusal.
  auto found = find_by_hash(conn, files::sha256_hex(domain::trim_white_space(code)));
  if (!found || !*found) return std::nullopt;
  const StoredInvite& invite = **found;
  if (invite.used_at || invite.expires_at < now) return std::nullopt;

  // Everything issue_agent writes, including the mark on the invite, is committed together. A
  // failure in any step returns before the commit, so no account is left without its member or
  // token and the invite is not used up.
  auto transaction = TRY(sqlite::Transaction::begin(conn.conn()));
  RedeemedAgent agent = TRY(issue_agent(conn, invite, now));
  TRY_STATUS(transaction.commit());
  return agent;
}

}  // namespace tamrisk::agent_invite
