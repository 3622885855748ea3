/*
 * Creates, resolves and deletes session rows, which are found by the hash of their token. The
 * functions that take a plain token hash it and pass it to the form that takes a hash;
 * lookup_session_by_hash alone decides between valid and expired, and session_user builds on its
 * answer.
 */
#include "store/auth_session.h"

#include "domain/clock.h"
#include "store/auth.h"
#include "store/blob.h"
#include "store/ids.h"

namespace tamrisk::auth {

// The plain token exists only in the return value, as the INSERT gets its hash; a lost token can't
// be recovered from the table. The expiry is set here once, and no look-up extends it.
Result<std::string> create_session(pool::PooledConn& conn, std::string_view user_id, int64_t now,
                                   int64_t lifetime_ms) {
  std::string token = store::random_hex_token();
  TRY(sqlite::run(
      conn.conn(),
      "INSERT INTO session (token, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)",
      files::sha256_hex(token), user_id, now, domain::add_ms(now, lifetime_ms)));
  return token;
}

Result<SessionLookup> lookup_session(pool::PooledConn& conn, std::string_view token,
                                     int64_t now) {
  return lookup_session_by_hash(conn, files::sha256_hex(token), now);
}

Result<SessionLookup> lookup_session_by_hash(pool::PooledConn& conn, std::string token_hash,
                                             int64_t now) {
  SessionLookup lookup;
  // Filled in before the query, so the caller has the hash in every outcome, also when no row is
  // found.
  lookup.token_hash = std::move(token_hash);
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      "SELECT u.id, u.email, u.display_name, u.is_owner, u.role, s.expires_at "
      "FROM session s JOIN user u ON u.id = s.user_id WHERE s.token = ?1"));
  TRY_STATUS(stmt.bind(1, lookup.token_hash));
  // The inner join also drops a session whose account is gone, so that case looks the same as an
  // unknown token.
  if (!TRY(stmt.step())) return lookup;
  User user = TRY(read_user_row(stmt));
  // Column 5 is the first one after the five that read_user_row takes.
  int64_t expires_at = TRY(stmt.get_i64(5));
  lookup.expires_at = expires_at;
  // With expires_at 1500 a session is valid at 1499 and expired at 1500. An expired one reports
  // its expiry but leaves user unset.
  if (expires_at > now) {
    lookup.state = SessionState::valid;
    lookup.user = std::move(user);
  } else {
    lookup.state = SessionState::expired;
  }
  return lookup;
}

Result<std::optional<User>> session_user(pool::PooledConn& conn, std::string_view token,
                                         int64_t now) {
  SessionLookup lookup = TRY(lookup_session(conn, token, now));
  if (lookup.state == SessionState::expired) {
    // A read connection refuses the delete; the row then stays and keeps
    // resolving to nothing, which is all a caller may rely on.
    (void)delete_session_by_hash(conn, lookup.token_hash);
  }
  // user is set only for a valid session, so expired and unknown tokens both come out as none.
  return std::move(lookup.user);
}

Result<bool> delete_session(pool::PooledConn& conn, std::string_view token) {
  return TRY(delete_session_by_hash(conn, files::sha256_hex(token))) != 0;
}

Result<int64_t> delete_session_by_hash(pool::PooledConn& conn, std::string_view token_hash) {
  auto stmt = TRY(sqlite::Statement::prepare(conn.conn(), "DELETE FROM session WHERE token = ?1"));
  TRY_STATUS(stmt.bind(1, token_hash));
  return stmt.run();
}

// Removes every session of the account, the caller's own included, and counts expired rows as
// well.
Result<int64_t> delete_user_sessions(pool::PooledConn& conn, std::string_view user_id) {
  auto stmt =
      TRY(sqlite::Statement::prepare(conn.conn(), "DELETE FROM session WHERE user_id = ?1"));
  TRY_STATUS(stmt.bind(1, user_id));
  return stmt.run();
}

}  // namespace tamrisk::auth
