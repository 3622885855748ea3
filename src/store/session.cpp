/*
 * Reads and appends the notes kept in task_session over a connection the caller has borrowed; a
 * failed step goes back to the caller as an error, never as a partial list.
 */
#include "store/session.h"

#include "store/clock.h"
#include "store/ids.h"
#include "store/sqlite.h"

namespace tamrisk::session {

using sqlite::Statement;

Result<std::vector<TaskSession>> list_for_task(PooledConn& conn, std::string_view task_id) {
  Statement stmt = TRY(Statement::prepare(
      conn.conn(),
      "SELECT id, task_id, author_kind, author_name, body, created_at FROM task_session "
      "WHERE task_id = ?1 ORDER BY created_at, id"));
  TRY_STATUS(stmt.bind(1, task_id));
  std::vector<TaskSession> out;
  while (TRY(stmt.step())) {
    // The indexes follow the column order of the SELECT, so the two change together. A NULL in a
    // text column is a type error here, and it drops the notes already collected.
    TaskSession s;
    s.id = TRY(stmt.get_text(0));
    s.task_id = TRY(stmt.get_text(1));
    s.author_kind = TRY(stmt.get_text(2));
    s.author_name = TRY(stmt.get_text(3));
    s.body = TRY(stmt.get_text(4));
    s.created_at = TRY(stmt.get_i64(5));
    out.push_back(std::move(s));
  }
  return out;
}

Result<TaskSession> insert(PooledConn& conn, std::string_view task_id,
                           std::string_view author_kind, std::string_view author_name,
                           std::string_view body) {
  // Filled by position, so this order must match the fields of TaskSession.
  TaskSession s{store::new_id(),          std::string(task_id), std::string(author_kind),
                std::string(author_name), std::string(body),    store::now_ms(conn)};
  TRY(sqlite::run(
      conn.conn(),
      "INSERT INTO task_session (id, task_id, author_kind, author_name, body, created_at) "
      "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
      s.id, s.task_id, s.author_kind, s.author_name, s.body, s.created_at));
  return s;
}

}  // namespace tamrisk::session
