// The bare-sqlite3 baselines the store's write path is measured against: the
// store's own database file (its task table with every index) opened with
// plain sqlite3 calls, the flags, connection settings and sizes the pool
// uses, and a task row prepared and stepped per row, each its own commit
// with the row's texts written into the search index:
// either its 20 plain columns, or the row the create route writes, with its
// listing text and its place as well (the same insert).
#pragma once

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "domain/ids.h"
#include "domain/task.h"
#include "json/record.h"
#include "store/pool.h"
#include "store/task_text.h"
#include "store/tasks.h"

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

// Steps `stmt` in a commit of its own that also writes the row's texts into
// the search index, as a program writing a row at a time would: the task
// table's triggers only queue them for the store's writer, which indexes a
// group's at once. Answers the step's result code, or the first failing
// one of the commit.
inline int step_with_texts_indexed(sqlite3* db, sqlite3_stmt* stmt) {
  if (const int begun = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr); begun != SQLITE_OK) return begun;
  int rc = sqlite3_step(stmt);
  if (rc == SQLITE_DONE) {
    const int indexed = sqlite3_exec(db, tasks::kIndexQueuedTexts, nullptr, nullptr, nullptr);
    if (indexed != SQLITE_OK) rc = indexed;
  }
  if (rc != SQLITE_DONE) {
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    return rc;
  }
  const int committed = sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
  return committed == SQLITE_OK ? rc : committed;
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
  const int rc = step_with_texts_indexed(db, stmt);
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

inline constexpr const char* kInsertListedTask =
    "INSERT INTO task (id, project_id, title, note, start_at, end_at, all_day, status, kind,"
    " assignee_id, color, origin, visibility, version, created_at, updated_at, recurring_rule,"
    " recurrence_parent, recurrence_occurrence, created_by, listing, place)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,"
    " ?19, ?20, ?21, ?22)";

// The task the create route makes of the request path's new task, an hour
// from `at`, by the account `creator`.
inline domain::Task created_task(int64_t at, int64_t now, const std::string& creator) {
  domain::Task task = bare_task(domain::new_id(), at);
  task.version = 1;
  task.created_at = now;
  task.updated_at = now;
  task.created_by = creator;
  return task;
}

// Inserts `task` as the store writes a new one: its columns, the listing text
// written of it and its place; answers the step's result code.
inline int insert_listed_task(sqlite3* db, const domain::Task& task) {
  std::string listing;
  json::append_text(listing, task);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db, kInsertListedTask, -1, &stmt, nullptr);
  auto text = [&](int i, const std::optional<std::string>& value) {
    if (value) sqlite3_bind_text(stmt, i, value->data(), static_cast<int>(value->size()), SQLITE_TRANSIENT);
    else sqlite3_bind_null(stmt, i);
  };
  auto number = [&](int i, const std::optional<int64_t>& value) {
    if (value) sqlite3_bind_int64(stmt, i, *value);
    else sqlite3_bind_null(stmt, i);
  };
  text(1, task.id);
  text(2, task.project_id);
  text(3, task.title);
  text(4, task.note);
  number(5, task.start_at);
  number(6, task.end_at);
  sqlite3_bind_int64(stmt, 7, task.all_day ? 1 : 0);
  sqlite3_bind_text(stmt, 8, "todo", -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 9, "task", -1, SQLITE_STATIC);
  text(10, task.assignee_id);
  text(11, task.color);
  sqlite3_bind_text(stmt, 12, "me", -1, SQLITE_STATIC);
  sqlite3_bind_text(stmt, 13, "shared", -1, SQLITE_STATIC);
  sqlite3_bind_int64(stmt, 14, task.version);
  sqlite3_bind_int64(stmt, 15, task.created_at);
  sqlite3_bind_int64(stmt, 16, task.updated_at);
  text(17, task.recurring_rule);
  text(18, task.recurrence_parent);
  number(19, task.recurrence_occurrence);
  text(20, task.created_by);
  text(21, listing);
  text(22, task.place);
  const int rc = step_with_texts_indexed(db, stmt);
  sqlite3_finalize(stmt);
  return rc;
}

// The same inserts for `seconds`, each its own commit, by the account
// `creator`; answers rows a second, or a negative number when one fails.
inline double listed_inserts_per_second(sqlite3* db, double seconds, const std::string& creator) {
  static int64_t n = 0;
  int rows = 0;
  const auto began = std::chrono::steady_clock::now();
  const auto until = began + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < until) {
    const int64_t at = 1'772'640'000'000 + n++ * 60'000;
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    if (insert_listed_task(db, created_task(at, now, creator)) != SQLITE_DONE) return -1;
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
