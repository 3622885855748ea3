// Helpers of the content-store tests that need a database: a task row to
// attach files and documents to, and counting rows.
#pragma once

#include <string>

#include "store/sqlite.h"
#include "support/test_store.h"

namespace tamrisk::testing_content {

inline void insert_task(sqlite::Connection& conn, const std::string& id) {
  auto stmt = sqlite::Statement::prepare(
      conn,
      "INSERT INTO task (id, title, status, origin, created_at, updated_at) "
      "VALUES (?1, 'task', 'todo', 'me', 0, 0)");
  if (!stmt || !stmt->bind_all(id) || !stmt->run()) throw std::runtime_error("insert task " + id);
}

inline int64_t count_rows(sqlite::Connection& conn, const std::string& table) {
  auto stmt = sqlite::Statement::prepare(conn, "SELECT COUNT(*) FROM " + table);
  if (!stmt || !stmt->step()) throw std::runtime_error("count " + table);
  return stmt->get_i64(0).value();
}

inline void exec(sqlite::Connection& conn, const std::string& sql) {
  auto status = conn.exec(sql.c_str());
  if (!status) throw std::runtime_error(sql + ": " + status.error().full_text());
}

}  // namespace tamrisk::testing_content
