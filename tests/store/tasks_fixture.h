// Shared set-up of the task and calendar store tests: a fresh store, a fixed
// clock, and small builders for members and tasks.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "domain/clock.h"
#include "store/members.h"
#include "store/tasks.h"
#include "support/test_store.h"

namespace tamrisk::testing {

inline constexpr int64_t kMinuteMs = 60'000;
inline constexpr int64_t kHourMs = 3'600'000;
inline constexpr int64_t kDayMs = 86'400'000;
inline constexpr int64_t kNow = 1'704'110'400'000;  // 2024-01-01T12:00:00Z

// Without `start` the task is unscheduled, and with `start` alone it has no end. Both stamps are
// kNow, so a later write shows as a changed updated_at once the clock has been moved.
inline domain::Task make_task(std::string id, std::string title = "task",
                              std::optional<int64_t> start = std::nullopt,
                              std::optional<int64_t> end = std::nullopt) {
  domain::Task t;
  t.id = std::move(id);
  t.title = std::move(title);
  t.start_at = start;
  t.end_at = end;
  t.created_at = kNow;
  t.updated_at = kNow;
  return t;
}

// A patch with only the fields that set() fills.
template <class Set>
domain::TaskPatch patch_with(Set&& set) {
  domain::TaskPatch patch;
  set(patch);
  return patch;
}

class StoreTest : public ::testing::Test {
 protected:
  StoreTest() : db(clock_), conn(db.write()) {}

  void add_member(const std::string& id, const std::string& name = "someone",
                  domain::MemberKind kind = domain::MemberKind::Human) {
    auto inserted = members::insert(conn, {id, name, kind, "#2383E2", true, false});
    ASSERT_TRUE(inserted) << inserted.error().full_text();
  }

  void add_task(const domain::Task& task) {
    auto inserted = tasks::insert(conn, task);
    ASSERT_TRUE(inserted) << inserted.error().full_text();
  }

  // A task that is missing or deleted marks the test as failed but does not stop it: the caller
  // goes on with a default Task, so later checks on its fields may fail too.
  domain::Task get_task(const std::string& id) {
    auto got = tasks::get(conn, id);
    EXPECT_TRUE(got && *got) << id;
    return got && *got ? **got : domain::Task{};
  }

  void exec(const std::string& sql) {
    auto done = conn->exec(sql.c_str());
    ASSERT_TRUE(done) << done.error().full_text();
  }

  // Reads the first column of the first row. A value that cannot be read as an integer gives -1,
  // which no COUNT(*) can return.
  int64_t count(const std::string& sql) {
    auto stmt = sqlite::Statement::prepare(conn.conn(), sql);
    EXPECT_TRUE(stmt);
    auto row = stmt->step();
    EXPECT_TRUE(row && *row);
    return stmt->get_i64(0).value_or(-1);
  }

  // Moves the clock the store reads.
  void set_now(int64_t ms) { clock_.set(ms); }

 private:
  domain::ManualClock clock_{kNow};

 protected:
  // Members are built in the order they are declared and destroyed in reverse. The clock must come
  // before the store built on it, and `conn` last, so that the connection is given back before its
  // store goes.
  TempStore db;
  pool::PooledConn conn;
};

// The plans of the statements `read` runs on the connection.
template <class Read>
std::vector<std::string> plans_of(pool::PooledConn& conn, Read read) {
  // The texts are only collected while `read` runs and explained after the trace is off. Otherwise
  // the EXPLAIN statements would be traced into the same list.
  std::vector<std::string> texts;
  auto trace = [](unsigned, void* into, void* stmt, void*) {
    static_cast<std::vector<std::string>*>(into)->push_back(
        sqlite3_sql(static_cast<sqlite3_stmt*>(stmt)));
    return 0;
  };
  sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_STMT, trace, &texts);
  read();
  sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
  std::vector<std::string> plans;
  for (const auto& text : texts) {
    // The space after "task" keeps out statements that read only tables such as task_participant
    // or task_text.
    if (!text.starts_with("SELECT") || text.find("FROM task ") == std::string::npos) continue;
    auto explain = sqlite::Statement::prepare(conn.conn(), "EXPLAIN QUERY PLAN " + text);
    EXPECT_TRUE(explain);
    // Column 3 of EXPLAIN QUERY PLAN is its readable detail. Each step ends in a newline, which
    // lets a test tell "SCAN task" at the end of a step from a longer table name.
    std::string plan;
    while (explain && explain->step().value_or(false)) plan += explain->get_text(3).value() + "\n";
    plans.push_back(plan);
  }
  return plans;
}

// The virtual machine's steps over every query `read` runs on the
// connection: about a count of the rows and index entries they read.
template <class Read>
int64_t steps_of(pool::PooledConn& conn, Read read) {
  int64_t steps = 0;
  auto profile = [](unsigned, void* into, void* stmt, void*) {
    auto* statement = static_cast<sqlite3_stmt*>(stmt);
    // The last argument sets the counter back to zero, so a prepared statement that runs again
    // adds only the steps of its new run.
    const int steps = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_VM_STEP, 1);
    if (std::string_view(sqlite3_sql(statement)).starts_with("SELECT"))
      *static_cast<int64_t*>(into) += steps;
    return 0;
  };
  sqlite3_trace_v2(conn.handle(), SQLITE_TRACE_PROFILE, profile, &steps);
  read();
  sqlite3_trace_v2(conn.handle(), 0, nullptr, nullptr);
  return steps;
}

}  // namespace tamrisk::testing
