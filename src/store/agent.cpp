/*
 * Stores agent tokens in the agent_token table and reads them back. Scopes pass through
 * filter_scopes and join_scopes on the way in and split_scopes on the way out, so a row holds one
 * comma-joined text. The look-ups that return a full AgentToken share one column list and one row
 * reader. Revoking sets a time on the row instead of deleting it, which is what lets restore_token
 * undo it.
 */
#include "store/agent.h"

#include <algorithm>

#include "domain/validate_text.h"
#include "store/auth.h"
#include "store/blob.h"
#include "store/clock.h"
#include "store/ids.h"

namespace tamrisk::agent {

namespace {

// The column order is a contract with read_token_row, which reads by index, so change both
// together. The trailing space lets callers append their WHERE or ORDER BY clause directly.
constexpr std::string_view kSelectToken =
    "SELECT id, member_id, label, scopes, created_at, last_used_at, revoked_at, user_id "
    "FROM agent_token ";

// Expects a statement already stepped onto a row. Scopes are split as stored and not filtered
// again, so a word that has since left AGENT_SCOPES still shows up here.
Result<AgentToken> read_token_row(const sqlite::Statement& row) {
  AgentToken token;
  token.id = TRY(row.get_text(0));
  token.member_id = TRY(row.get_text(1));
  token.label = TRY(row.get_text(2));
  token.scopes = split_scopes(TRY(row.get_text(3)));
  token.created_at = TRY(row.get_i64(4));
  token.last_used_at = TRY(row.get_opt_i64(5));
  // Only the presence of the revocation time is passed on, not the time itself.
  token.revoked = TRY(row.get_opt_i64(6)).has_value();
  token.user_id = TRY(row.get_opt_text(7));
  return token;
}

}  // namespace

bool is_known_scope(std::string_view word) {
  return std::ranges::find(domain::AGENT_SCOPES, word) != domain::AGENT_SCOPES.end();
}

// Unknown words are dropped silently, so the result may be empty; create_token and set_scopes turn
// that into an error.
std::vector<std::string> filter_scopes(const std::vector<std::string>& scopes) {
  std::vector<std::string> kept;
  for (const std::string& scope : scopes) {
    std::string_view word = domain::trim_white_space(scope);
    if (is_known_scope(word)) kept.emplace_back(word);
  }
  return kept;
}

// The comma depends on text already being present, so a leading empty word leaves no trace: {"",
// "a"} gives "a". Words that passed filter_scopes don't run into this as long as the known scopes
// are non-empty.
std::string join_scopes(const std::vector<std::string>& scopes) {
  std::string joined;
  for (const std::string& scope : scopes) {
    if (!joined.empty()) joined += ',';
    joined += scope;
  }
  return joined;
}

// "a,,b" gives "a", "" and "b", and an empty text gives one empty piece, not an empty list. For
// the last piece `comma` is npos, and substr cuts the oversized length at the end of the text.
std::vector<std::string> split_scopes(std::string_view stored) {
  std::vector<std::string> words;
  size_t start = 0;
  while (true) {
    size_t comma = stored.find(',', start);
    words.emplace_back(stored.substr(start, comma - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return words;
}

// The row gets no user_id here; a caller that has an account for the token must set it afterwards,
// as the invite redemption does. The returned value is the only place the plain token appears,
// since the insert stores its hash.
Result<IssuedAgentToken> create_token(pool::PooledConn& conn, std::string_view member_id,
                                      std::string_view label,
                                      const std::vector<std::string>& scopes, int64_t now) {
  IssuedAgentToken issued{store::new_id(), store::random_hex_token()};
  std::vector<std::string> kept = filter_scopes(scopes);
  if (kept.empty()) return std::unexpected(store::StoreError::message("至少给一个 scope"));
  TRY(sqlite::run(conn.conn(),
                  "INSERT INTO agent_token (id, member_id, token_hash, label, scopes, created_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  issued.id, member_id, files::sha256_hex(issued.token), label, join_scopes(kept),
                  now));
  return issued;
}

Result<std::optional<AgentToken>> token_by_hash(pool::PooledConn& conn, std::string_view token) {
  auto stmt = TRY(sqlite::Statement::prepare(conn.conn(),
                                             std::string(kSelectToken) + "WHERE token_hash = ?1"));
  TRY_STATUS(stmt.bind(1, files::sha256_hex(token)));
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(read_token_row(stmt));
}

// The condition sits in the UPDATE, so frequent calls usually change nothing. With last_used_at
// 100000, a call at 160000 leaves it alone because 100000 is not below 100000, and one at 160001
// moves it. Changing no row, even for an unknown id, counts as success.
Status touch_token(pool::PooledConn& conn, std::string_view token_id, int64_t now) {
  TRY(sqlite::run(conn.conn(),
                  "UPDATE agent_token SET last_used_at = ?1 "
                  "WHERE id = ?2 AND (last_used_at IS NULL OR last_used_at < ?1 - 60000)",
                  now, token_id));
  return {};
}

Result<std::vector<AgentToken>> list_tokens(pool::PooledConn& conn) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(), std::string(kSelectToken) + "ORDER BY created_at DESC LIMIT 200"));
  std::vector<AgentToken> tokens;
  while (TRY(stmt.step())) tokens.push_back(TRY(read_token_row(stmt)));
  return tokens;
}

Result<std::vector<std::string>> set_scopes(pool::PooledConn& conn, std::string_view token_id,
                                            const std::vector<std::string>& scopes) {
  std::vector<std::string> kept = filter_scopes(scopes);
  if (kept.empty())
    return std::unexpected(
        store::StoreError::message("至少要留一个权限；全关掉请直接撤销这个 token"));
  // Zero changed rows means the id is unknown or the token is revoked; the message covers both
  // because the statement can't tell them apart.
  if (TRY(sqlite::run(conn.conn(),
                      "UPDATE agent_token SET scopes = ?1 WHERE id = ?2 AND revoked_at IS NULL",
                      join_scopes(kept), token_id)) == 0)
    return std::unexpected(store::StoreError::message("没有这个 token，或者它已经被撤销"));
  return kept;
}

// Looks the token up by id directly, so unlike list_tokens it isn't bounded by the newest 200.
Result<std::optional<TokenScopes>> token_scopes(pool::PooledConn& conn, std::string_view token_id) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(), "SELECT member_id, scopes FROM agent_token WHERE id = ?1"));
  TRY_STATUS(stmt.bind_all(token_id));
  if (!TRY(stmt.step())) return std::optional<TokenScopes>{};
  TokenScopes found;
  found.member_id = TRY(stmt.get_text(0));
  found.scopes = split_scopes(TRY(stmt.get_text(1)));
  return std::optional<TokenScopes>(std::move(found));
}

// False means nothing changed: the id is unknown or the token was already revoked. The NULL check
// also keeps the first revocation time from being overwritten by a repeated call.
Result<bool> revoke_token(pool::PooledConn& conn, std::string_view token_id) {
  return TRY(sqlite::run(
             conn.conn(),
             "UPDATE agent_token SET revoked_at = ?1 WHERE id = ?2 AND revoked_at IS NULL",
             store::now_ms(conn), token_id)) != 0;
}

// Hash and scopes were left in place by the revocation, so the same token text finds a live row
// again. False means an unknown id or a token that was not revoked.
Result<bool> restore_token(pool::PooledConn& conn, std::string_view token_id) {
  return TRY(sqlite::run(
             conn.conn(),
             "UPDATE agent_token SET revoked_at = NULL WHERE id = ?1 AND revoked_at IS NOT NULL",
             token_id)) != 0;
}

// Tokens without an account are filtered out before the newest is picked, so a newer token with no
// user_id does not hide an older one that has it.
Result<std::optional<std::string>> user_of_member(pool::PooledConn& conn,
                                                  std::string_view member_id) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      "SELECT user_id FROM agent_token "
      "WHERE member_id = ?1 AND user_id IS NOT NULL AND revoked_at IS NULL "
      "ORDER BY created_at DESC LIMIT 1"));
  TRY_STATUS(stmt.bind(1, member_id));
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(stmt.get_text(0));
}

}  // namespace tamrisk::agent
