/*
 * Stores requests to join the workspace as rows of join_request and reads them back as records. A
 * row starts as pending in create, and decide moves it on with one guarded update. The reads share
 * one column order and one row reader, which shortens the token, so the full token leaves through
 * token_of alone. No state is held between calls, and an absent row is an empty optional, apart
 * from a database error.
 */
#include "store/join_request.h"

#include "domain/tokens.h"
#include "store/auth.h"
#include "store/clock.h"
#include "store/ids.h"
#include "store/sqlite.h"
#include "store/task_invite.h"

namespace tamrisk::join_request {

namespace {

// Each byte becomes two hex digits, so 16 bytes give the 32-digit token.
constexpr size_t kTokenBytes = 16;

// The LEFT JOIN keeps a request whose requester no longer has a user row; the selects then put a
// placeholder in place of the name.
constexpr std::string_view kFrom =
    "FROM join_request j LEFT JOIN user u ON u.id = j.requested_by ";

// The condition is pasted into the SQL as it stands, so it must be fixed text; outside values
// enter through the bound ?1. The columns must keep the order read_request_row expects, with the
// token at index 7.
std::string select(std::string_view condition) {
  return "SELECT j.id, j.email, j.user_id, j.requested_by, j.created_at, j.status, "
         "COALESCE(u.display_name, '（已删除的账号）'), j.token " +
         std::string(kFrom) + std::string(condition);
}

// Reads the record columns; `token_col` is where the optional token stands.
Result<JoinRequest> read_request_row(const sqlite::Statement& row, int token_col) {
  JoinRequest request;
  request.id = TRY(row.get_text(0));
  request.email = TRY(row.get_text(1));
  request.user_id = TRY(row.get_text(2));
  request.requested_by = TRY(row.get_text(3));
  request.created_at = TRY(row.get_i64(4));
  request.status = TRY(row.get_text(5));
  request.requested_by_name = TRY(row.get_text(6));
  // A null token is read as empty text, so rows without one still give a record.
  request.token_short = task_invite::token_short(TRY(row.get_opt_text(token_col)).value_or(""));
  return request;
}

Result<std::vector<JoinRequest>> list(pool::PooledConn& conn, std::string_view condition,
                                      std::string_view bound) {
  auto stmt = TRY(sqlite::Statement::prepare(conn.conn(), select(condition)));
  TRY_STATUS(stmt.bind(1, bound));
  std::vector<JoinRequest> requests;
  while (TRY(stmt.step())) requests.push_back(TRY(read_request_row(stmt, 7)));
  return requests;
}

}  // namespace

Result<std::string> create(pool::PooledConn& conn, std::string_view email,
                           std::string_view user_id, std::string_view requested_by, int64_t now) {
  // A failed look-up counts as "none pending" and creation goes on.
  auto pending = sqlite::Statement::prepare(
      conn.conn(), "SELECT id FROM join_request WHERE user_id = ?1 AND status = 'pending' LIMIT 1");
  // When a pending row is found its id is returned and the row stays untouched: it keeps its own
  // token, expiry and requester, and the email, requester and time passed in are not used.
  if (pending && pending->bind(1, user_id)) {
    auto row = pending->step();
    if (row && *row) {
      if (auto id = pending->get_text(0)) return std::move(*id);
    }
  }

  std::string id = store::new_id();
  std::string token = domain::random_hex(kTokenBytes);
  // The expiry is fixed at insertion: with now = 1,000,000 the row expires at 605,800,000.
  TRY(sqlite::run(
      conn.conn(),
      "INSERT INTO join_request (id, email, user_id, requested_by, created_at, status, token, "
      "expires_at) VALUES (?1, ?2, ?3, ?4, ?5, 'pending', ?6, ?7)",
      id, email, user_id, requested_by, now, token, now + LIFETIME_MS));
  return id;
}

Result<bool> decide(pool::PooledConn& conn, std::string_view id, std::string_view status) {
  if (status != "accepted" && status != "declined")
    return std::unexpected(store::StoreError::message("状态只能是 accepted / declined"));
  // Testing for pending inside the UPDATE makes check and change one step, so of two decisions the
  // later one changes no row and answers false. An unknown id answers false as well.
  return TRY(sqlite::run(conn.conn(),
                         "UPDATE join_request SET status = ?1, decided_at = ?3 "
                         "WHERE id = ?2 AND status = 'pending'",
                         status, id, store::now_ms(conn))) != 0;
}

Result<std::vector<JoinRequest>> list_sent_by(pool::PooledConn& conn,
                                              std::string_view requested_by) {
  // Equal instants in the order stored, as the read of the whole table gave
  // them before the sender's index, which holds them by decision.
  return list(conn, "WHERE j.requested_by = ?1 ORDER BY j.created_at DESC, j.rowid LIMIT 50",
              requested_by);
}

Result<std::vector<JoinRequest>> list_pending_for_user(pool::PooledConn& conn,
                                                       std::string_view user_id) {
  // Unlike list_sent_by this has no LIMIT, so every pending row of the account comes back.
  return list(conn, "WHERE j.user_id = ?1 AND j.status = 'pending' ORDER BY j.created_at DESC",
              user_id);
}

Result<std::optional<JoinRequestWithExpiry>> find_by_token(pool::PooledConn& conn,
                                                           std::string_view token) {
  // Finds the request whatever its status or age; the expiry is handed to the caller, not tested
  // here. The extra expires_at column takes index 7 and moves the token to 8, which is why the row
  // reader is told the token's place.
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      "SELECT j.id, j.email, j.user_id, j.requested_by, j.created_at, j.status, "
      "COALESCE(u.display_name, '（已删除的账号）'), j.expires_at, j.token " +
          std::string(kFrom) + "WHERE j.token = ?1"));
  TRY_STATUS(stmt.bind(1, token));
  if (!TRY(stmt.step())) return std::nullopt;
  JoinRequestWithExpiry found;
  found.expires_at = TRY(stmt.get_opt_i64(7));
  found.request = TRY(read_request_row(stmt, 8));
  return found;
}

Result<std::optional<JoinRequest>> find_by_id(pool::PooledConn& conn, std::string_view id) {
  auto stmt = TRY(sqlite::Statement::prepare(conn.conn(), select("WHERE j.id = ?1")));
  TRY_STATUS(stmt.bind(1, id));
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(read_request_row(stmt, 7));
}

Result<std::optional<std::string>> token_of(pool::PooledConn& conn, std::string_view id) {
  auto stmt =
      TRY(sqlite::Statement::prepare(conn.conn(), "SELECT token FROM join_request WHERE id = ?1"));
  TRY_STATUS(stmt.bind(1, id));
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(stmt.get_opt_text(0));
}

}  // namespace tamrisk::join_request
