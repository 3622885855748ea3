// Tasks written straight into a test store, for route tests that need a
// calendar to read: a task with a fresh id and the given times, visibility
// and creator; everything else as a new task has it.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain/ids.h"
#include "domain/task.h"
#include "store/tasks.h"
#include "support/test_store.h"

namespace tamrisk::testing {

struct TaskRow {
  std::string title = "任务";
  std::optional<int64_t> start;
  std::optional<int64_t> end;
  domain::Visibility visibility = domain::Visibility::Shared;
  std::optional<std::string> created_by;
  bool all_day = false;
  std::string note;
};

// Writes the task as it stands and, when it names any, its participants; a
// refusal of the store fails the test with the store's reason.
inline void store_task(const TempStore& db, const domain::Task& task) {
  auto conn = db.write();
  auto inserted = tasks::insert(conn, task);
  EXPECT_TRUE(inserted) << inserted.error().full_text();
  if (!task.participants.empty()) {
    auto written = tasks::set_participants(conn, task.id, task.participants);
    EXPECT_TRUE(written) << written.error().full_text();
  }
}

// The new task's id.
inline std::string insert_task(const TempStore& db, const TaskRow& row) {
  domain::Task task;
  task.id = domain::new_id();
  task.title = row.title;
  task.note = row.note;
  task.start_at = row.start;
  task.end_at = row.end;
  task.all_day = row.all_day;
  task.visibility = row.visibility;
  task.created_by = row.created_by;
  store_task(db, task);
  return task.id;
}

}  // namespace tamrisk::testing
