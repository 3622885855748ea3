#include "store/task_series.h"

#include <fmt/format.h>

#include "store/tasks.h"

namespace tamrisk::tasks {

namespace {

// The series before ?1 by start, selecting `columns`.
std::string series_before(std::string_view columns) {
  return fmt::format(
      "SELECT {} FROM task WHERE deleted_at IS NULL AND recurring_rule IS NOT NULL "
      "AND recurring_rule <> '' AND start_at IS NOT NULL AND start_at < ?1 ORDER BY start_at",
      columns);
}

}  // namespace

store::Result<std::vector<domain::Task>> list_series_before(pool::PooledConn& conn, int64_t to) {
  static const std::string sql = series_before(kTaskColumns);
  sqlite::Statement stmt = TRY(sqlite::Statement::prepare(conn.conn(), sql));
  TRY_STATUS(stmt.bind(1, to));
  std::vector<domain::Task> out;
  while (TRY(stmt.step())) out.push_back(TRY(read_row(stmt)));
  TRY_STATUS(load_participants(conn, out));
  return out;
}

store::Status for_each_listed_series_before(pool::PooledConn& conn, int64_t to,
                                           const std::function<void(const ListedTask&)>& visit) {
  static const std::string sql = series_before(fmt::format("{}, rowid", kListedColumns));
  sqlite::Statement stmt = TRY(sqlite::Statement::prepare(conn.conn(), sql));
  TRY_STATUS(stmt.bind(1, to));
  return for_each_listed_row(conn, stmt, visit);
}

}  // namespace tamrisk::tasks
