#include "store/inbox_events.h"

#include <fmt/format.h>

#include "store/sqlite.h"

namespace tamrisk::inbox_events {

namespace {

using sqlite::Statement;

// Each query takes the sender (?1) and `since` (?2). The decisions of one
// instant come in the order they were stored, as the read of the whole table
// they were once found by gave them, whichever way the sender's index is
// read.
const std::string& task_decisions_sql() {
  static const std::string sql = fmt::format(
      "SELECT i.decided_at, i.email, i.status, i.task_id, COALESCE(t.title, '') "
      "FROM task_invite i LEFT JOIN task t ON t.id = i.task_id "
      "WHERE i.invited_by = ?1 AND i.decided_at IS NOT NULL AND i.decided_at > ?2 "
      "ORDER BY i.decided_at DESC, i.rowid LIMIT {}",
      kRowsPerKind);
  return sql;
}

const std::string& join_decisions_sql() {
  static const std::string sql = fmt::format(
      "SELECT decided_at, email, status FROM join_request "
      "WHERE requested_by = ?1 AND decided_at IS NOT NULL AND decided_at > ?2 "
      "ORDER BY decided_at DESC, rowid LIMIT {}",
      kRowsPerKind);
  return sql;
}

const std::string& replies_sql() {
  static const std::string sql = fmt::format(
      "SELECT r.received_at, r.action, r.body, r.from_email, i.task_id, t.title "
      "FROM mail_reply r "
      "LEFT JOIN task_invite i ON i.token = r.token "
      "LEFT JOIN task t ON t.id = i.task_id "
      "LEFT JOIN join_request j ON j.token = r.token "
      "WHERE r.received_at > ?2 "
      "AND (i.invited_by = ?1 OR (r.kind = 'join' AND j.requested_by = ?1)) "
      "ORDER BY r.received_at DESC LIMIT {}",
      kRowsPerKind);
  return sql;
}

// A column that cannot be read as text counts as absent, as a null does.
std::optional<std::string> text_or_none(const Statement& row, int col) {
  return row.get_opt_text(col).value_or(std::nullopt);
}

// The rows of `sql` for the sender after `since`, each made by `build` from
// the row and its instant, the first column.
template <class Row, class Build>
store::Result<std::vector<Row>> rows_of(pool::PooledConn& conn, const std::string& sql,
                                        std::string_view sender, int64_t since, Build build) {
  Statement stmt = TRY(Statement::prepare(conn.conn(), sql));
  TRY_STATUS(stmt.bind_all(sender, since));
  std::vector<Row> out;
  while (TRY(stmt.step())) out.push_back(build(stmt, TRY(stmt.get_i64(0))));
  return out;
}

}  // namespace

store::Result<Feed> read(pool::PooledConn& conn, std::string_view sender, int64_t since) {
  Feed feed;
  feed.task_decisions = TRY(rows_of<TaskDecision>(
      conn, task_decisions_sql(), sender, since, [](const Statement& row, int64_t at) {
        return TaskDecision{at, text_or_none(row, 1), text_or_none(row, 2), text_or_none(row, 3),
                            text_or_none(row, 4)};
      }));
  feed.join_decisions = TRY(rows_of<JoinDecision>(
      conn, join_decisions_sql(), sender, since, [](const Statement& row, int64_t at) {
        return JoinDecision{at, text_or_none(row, 1), text_or_none(row, 2)};
      }));
  feed.replies = TRY(rows_of<Reply>(
      conn, replies_sql(), sender, since, [](const Statement& row, int64_t at) {
        return Reply{at,
                     text_or_none(row, 1),
                     text_or_none(row, 2),
                     text_or_none(row, 3),
                     text_or_none(row, 4),
                     text_or_none(row, 5)};
      }));
  return feed;
}

}  // namespace tamrisk::inbox_events
