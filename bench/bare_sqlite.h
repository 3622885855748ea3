// The bare-sqlite3 baseline the store's write path is measured against: the
// store's own database file opened with plain sqlite3 calls, the flags,
// connection settings and sizes the pool uses, and a plain task row inserted the way
// tasks::insert writes one, prepared and stepped per row (each its own commit).
#pragma once

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "domain/task.h"
#include "store/pool.h"

namespace tamrisk::bench {

inline constexpr const char* kInsertBareTask =
    "INSERT INTO task (id, project_id, title, note, start_at, end_at, all_day, status, kind,"
    " assignee_id, color, origin, visibility, version, created_at, updated_at, recurring_rule,"
    " recurrence_parent, recurrence_occurrence, created_by)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,"
    " ?19, ?20)";

// The file at `path` (a store made it, so the schema is there) as the pool
// opens its connections; null when it does not open. The caller closes it
// with sqlite3_close_v2.
inline sqlite3* open_bare(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, pool::open_flags(), nullptr) == SQLITE_OK &&
      sqlite3_exec(db, pool::kConnectionSettings, nullptr, nullptr, nullptr) == SQLITE_OK &&
      sqlite3_exec(db, pool::kConnectionSizing, nullptr, nullptr, nullptr) == SQLITE_OK)
    return db;
  sqlite3_close_v2(db);
  return nullptr;
}

// Inserts the task `id`, an hour from `at`; answers the step's result code
// (SQLITE_DONE when the row is in).
inline int insert_bare_task(sqlite3* db, const std::string& id, int64_t at) {
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kInsertBareTask, -1, &stmt, nullptr);
  sqlite3_bind_text(stmt, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
  sqlite3_bind_null(stmt, 2);
  sqlite3_bind_text(stmt, 3, "基准任务", -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 4, "", -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 5, at);
  sqlite3_bind_int64(stmt, 6, at + 3'600'000);
  sqlite3_bind_int64(stmt, 7, 0);
  sqlite3_bind_text(stmt, 8, "todo", -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 9, "task", -1, SQLITE_TRANSIENT);
  sqlite3_bind_null(stmt, 10);
  sqlite3_bind_null(stmt, 11);
  sqlite3_bind_text(stmt, 12, "me", -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(stmt, 13, "shared", -1, SQLITE_TRANSIENT);
  sqlite3_bind_int64(stmt, 14, 1);
  sqlite3_bind_int64(stmt, 15, at);
  sqlite3_bind_int64(stmt, 16, at);
  for (int i = 17; i <= 20; ++i) sqlite3_bind_null(stmt, i);
  const int rc = sqlite3_step(stmt);
  sqlite3_finalize(stmt);
  return rc;
}

// The same row as a task for the store to insert: `id`, an hour from `at`.
inline domain::Task bare_task(std::string id, int64_t at) {
  domain::Task task;
  task.id = std::move(id);
  task.title = "基准任务";
  task.start_at = at;
  task.end_at = at + 3'600'000;
  task.visibility = domain::Visibility::Shared;
  task.created_at = at;
  task.updated_at = at;
  return task;
}

// Bare inserts for `seconds`, each its own commit, with ids "bare-<n>" that
// never repeat in the process; answers rows a second, or a negative number
// when an insert fails (sqlite3_errmsg tells why).
inline double bare_inserts_per_second(sqlite3* db, double seconds) {
  static int64_t n = 0;
  int rows = 0;
  const auto began = std::chrono::steady_clock::now();
  const auto until = began + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const int64_t at = 1'772'640'000'000 + n * 60'000;
    if (insert_bare_task(db, fmt::format("bare-{}", n++), at) != SQLITE_DONE) return -1;
    ++rows;
  }
  return rows / std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
}

// The median of the rounds' figures.
inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

}  // namespace tamrisk::bench
