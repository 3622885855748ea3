// Raw SQL for tests that set up or inspect rows the store's own calls do not
// reach. Failures throw std::runtime_error, which GoogleTest reports as the
// test's failure.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "store/pool.h"
#include "store/sqlite.h"

namespace tamrisk::testing {

inline void exec(pool::PooledConn& conn, const std::string& sql) {
  auto done = conn->exec(sql.c_str());
  if (!done) throw std::runtime_error(done.error().full_text());
}

// The integer in the first column of the first row.
inline int64_t scalar_i64(pool::PooledConn& conn, const std::string& sql) {
  auto stmt = sqlite::Statement::prepare(conn.conn(), sql);
  if (!stmt || !stmt->step()) throw std::runtime_error(sql);
  return *stmt->get_i64(0);
}

// The text in the first column of the first row, "<not text>" when it is not.
inline std::string scalar_text(pool::PooledConn& conn, const std::string& sql) {
  auto stmt = sqlite::Statement::prepare(conn.conn(), sql);
  if (!stmt || !stmt->step()) throw std::runtime_error(sql);
  return stmt->get_text(0).value_or("<not text>");
}

}  // namespace tamrisk::testing
