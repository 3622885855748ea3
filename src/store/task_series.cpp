#include "store/task_series.h"

#include <fmt/format.h>

#include "store/tasks.h"

namespace tamrisk::tasks {

store::Result<std::vector<domain::Task>> list_series_before(pool::PooledConn& conn, int64_t to) {
  sqlite::Statement stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      fmt::format("SELECT {} FROM task WHERE deleted_at IS NULL AND recurring_rule IS NOT NULL "
                  "AND recurring_rule <> '' AND start_at IS NOT NULL AND start_at < ?1 "
                  "ORDER BY start_at",
                  kTaskColumns)));
  TRY_STATUS(stmt.bind(1, to));
  std::vector<domain::Task> out;
  while (TRY(stmt.step())) out.push_back(TRY(read_row(stmt)));
  TRY_STATUS(load_participants(conn, out));
  return out;
}

}  // namespace tamrisk::tasks
