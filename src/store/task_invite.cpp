/*
 * Keeps task invitations as rows of task_invite, from creation through answer to listing. The
 * lookups by token, by task and by account share one SELECT and one row reader, so their column
 * order must agree; the pending list has a narrower query of its own that also brings in the task.
 * Rows are inserted as pending by create, and decide moves them on with a conditional UPDATE.
 */
#include "store/task_invite.h"

#include "domain/tokens.h"
#include "store/auth.h"
#include "store/clock.h"
#include "store/ids.h"

namespace tamrisk::task_invite {

namespace {

// Each byte becomes two hex digits, so 16 bytes give the 32-digit token.
constexpr size_t kTokenBytes = 16;

// The shared column list and join of the three record queries.
constexpr std::string_view kSelect =
    "SELECT t.id, t.task_id, t.email, t.user_id, t.invited_by,"
    "COALESCE(u.display_name, '（已删除的账号）'), t.created_at, t.expires_at, t.status, "
    "t.token, COALESCE(v.display_name, '') "
    "FROM task_invite t LEFT JOIN user u ON u.id = t.invited_by "
    "LEFT JOIN user v ON v.id = t.user_id ";

// The condition is joined in as SQL text, so it holds only fixed text with ?n placeholders; values
// are bound afterwards.
std::string select(std::string_view condition) {
  return std::string(kSelect) + std::string(condition);
}

// Expects a bound statement and steps it once: no row gives an empty optional, not an error, and
// later rows are not read.
Result<std::optional<TaskInvite>> first_invite(sqlite::Statement& stmt) {
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(read_invite_row(stmt));
}

}  // namespace

std::string token_short(std::string_view token) {
  // Tokens we make are ASCII hex, but the column takes any text: count
  // characters, not bytes, so a stored oddity is never cut mid-character.
  size_t end = 0;
  for (int kept = 0; end < token.size() && kept < 12; ++kept) {
    // Takes the lead byte; the loop below then takes its UTF-8 continuation bytes (10xxxxxx).
    // Twelve three-byte characters therefore keep 36 bytes, twelve hex digits keep 12.
    ++end;
    while (end < token.size() && (static_cast<unsigned char>(token[end]) & 0xC0) == 0x80) ++end;
  }
  return std::string(token.substr(0, end));
}

// The indexes follow the column order of kSelect: a column inserted there shifts every later index
// here.
Result<TaskInvite> read_invite_row(const sqlite::Statement& row) {
  TaskInvite invite;
  invite.id = TRY(row.get_text(0));
  invite.task_id = TRY(row.get_text(1));
  invite.email = TRY(row.get_text(2));
  invite.user_id = TRY(row.get_text(3));
  invite.invited_by = TRY(row.get_text(4));
  invite.invited_by_name = TRY(row.get_text(5));
  invite.created_at = TRY(row.get_i64(6));
  invite.expires_at = TRY(row.get_i64(7));
  invite.status = TRY(row.get_text(8));
  invite.token_short = token_short(TRY(row.get_text(9)));
  invite.invitee_name = TRY(row.get_text(10));
  return invite;
}

// When a pending row exists, its id and token come back and nothing is written: the email, inviter
// and time passed now are dropped, and the old expiry is not extended.
Result<CreatedTaskInvite> create(pool::PooledConn& conn, std::string_view task_id,
                                 std::string_view email, std::string_view user_id,
                                 std::string_view invited_by, int64_t now) {
  // A failed look-up is treated as "none pending": the worst outcome is a
  // second pending invitation, which the answer routes handle like any other.
  auto pending = sqlite::Statement::prepare(
      conn.conn(),
      "SELECT id, token FROM task_invite "
      "WHERE task_id = ?1 AND user_id = ?2 AND status = 'pending' LIMIT 1");
  if (pending && pending->bind_all(task_id, user_id)) {
    auto row = pending->step();
    if (row && *row) {
      auto id = pending->get_text(0);
      auto token = pending->get_text(1);
      if (id && token) return CreatedTaskInvite{std::move(*id), std::move(*token)};
    }
  }

  CreatedTaskInvite created{store::new_id(), domain::random_hex(kTokenBytes)};
  // With now = 1,000 the row expires at 604,801,000, in milliseconds.
  TRY(sqlite::run(
      conn.conn(),
      "INSERT INTO task_invite (id, task_id, email, user_id, invited_by, token, created_at, "
      "expires_at, status) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, 'pending')",
      created.id, task_id, email, user_id, invited_by, created.token, now, now + LIFETIME_MS));
  return created;
}

// The pending test is part of the UPDATE itself, so a second answer changes no row and gets false,
// as does an unknown id. The first answer's status and decided_at stay as they were.
Result<bool> decide(pool::PooledConn& conn, std::string_view id, std::string_view status) {
  return TRY(sqlite::run(conn.conn(),
                         "UPDATE task_invite SET status = ?1, decided_at = ?3 WHERE id = ?2 AND "
                         "status = 'pending'",
                         status, id, store::now_ms(conn))) != 0;
}

// Finds the row whatever its status or expiry, so callers must check both before acting on it.
Result<std::optional<TaskInvite>> find_by_token(pool::PooledConn& conn, std::string_view token) {
  auto stmt = TRY(sqlite::Statement::prepare(conn.conn(), select("WHERE t.token = ?1")));
  TRY_STATUS(stmt.bind(1, token));
  return first_invite(stmt);
}

Result<std::vector<TaskInvite>> list_for_task(pool::PooledConn& conn, std::string_view task_id) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(), select("WHERE t.task_id = ?1 ORDER BY t.created_at DESC")));
  TRY_STATUS(stmt.bind(1, task_id));
  std::vector<TaskInvite> invites;
  while (TRY(stmt.step())) invites.push_back(TRY(read_invite_row(stmt)));
  return invites;
}

Result<std::optional<TaskInvite>> find_for_user(pool::PooledConn& conn, std::string_view id,
                                                std::string_view user_id) {
  // The account is part of the condition, so another account's invitation looks the same as one
  // that does not exist.
  auto stmt = TRY(
      sqlite::Statement::prepare(conn.conn(), select("WHERE t.id = ?1 AND t.user_id = ?2")));
  TRY_STATUS(stmt.bind_all(id, user_id));
  return first_invite(stmt);
}

Result<std::vector<PendingTaskInvite>> list_pending_for_user(pool::PooledConn& conn,
                                                             std::string_view user_id) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      "SELECT i.id, i.task_id, t.title, t.start_at, t.all_day, "
      "COALESCE(u.display_name, '（已删除的账号）') "
      "FROM task_invite i LEFT JOIN task t ON t.id = i.task_id "
      "LEFT JOIN user u ON u.id = i.invited_by "
      "WHERE i.user_id = ?1 AND i.status = 'pending' "
      // Equal instants in the order stored, as the read of the whole table
      // gave them before the index of the account invited.
      "ORDER BY i.created_at DESC, i.rowid LIMIT 20"));
  TRY_STATUS(stmt.bind(1, user_id));
  std::vector<PendingTaskInvite> invites;
  while (TRY(stmt.step())) {
    PendingTaskInvite invite;
    invite.id = TRY(stmt.get_text(0));
    invite.task_id = TRY(stmt.get_text(1));
    // The LEFT JOIN keeps an invitation whose task row is gone; its null columns become an empty
    // title, no start and all_day false.
    invite.title = TRY(stmt.get_opt_text(2)).value_or("");
    invite.start_at = TRY(stmt.get_opt_i64(3));
    invite.all_day = TRY(stmt.get_opt_i64(4)).value_or(0) != 0;
    invite.invited_by = TRY(stmt.get_text(5));
    invites.push_back(std::move(invite));
  }
  return invites;
}

}  // namespace tamrisk::task_invite
