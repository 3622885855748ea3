// Tasks written straight into a test store, for tests that need a calendar
// to read: a whole task as it stands (store_task), or a draft of the fields a
// test usually sets with everything else as a new task has it (put_task).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/ids.h"
#include "domain/task.h"
#include "store/tasks.h"
#include "support/test_store.h"

namespace tamrisk::testing {

// The fields a test usually sets; the rest take the store's plain defaults.
// Set by chained calls: TaskDraft().titled("x").at(10, 20).made_by(id).
struct TaskDraft {
  std::string title = "t";
  std::string note;
  std::optional<int64_t> start_at;
  std::optional<int64_t> end_at;
  bool all_day = false;
  domain::Visibility visibility = domain::Visibility::Shared;
  std::optional<std::string> created_by;
  domain::TaskStatus status = domain::TaskStatus::Todo;
  std::optional<std::string> recurring_rule;
  std::vector<std::string> participants;

  TaskDraft& titled(std::string v) { title = std::move(v); return *this; }
  TaskDraft& noted(std::string v) { note = std::move(v); return *this; }
  TaskDraft& at(std::optional<int64_t> start, std::optional<int64_t> end = std::nullopt) {
    start_at = start;
    end_at = end;
    return *this;
  }
  TaskDraft& whole_days() { all_day = true; return *this; }
  TaskDraft& seen(domain::Visibility v) { visibility = v; return *this; }
  TaskDraft& made_by(std::optional<std::string> v) { created_by = std::move(v); return *this; }
  TaskDraft& in(domain::TaskStatus v) { status = v; return *this; }
  TaskDraft& repeating(std::string rule) { recurring_rule = std::move(rule); return *this; }
  TaskDraft& with(std::vector<std::string> v) { participants = std::move(v); return *this; }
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

// Stores the draft as a task with a fresh id, created and updated at 1, and
// answers the id. Members the participants name must exist already.
inline std::string put_task(const TempStore& db, const TaskDraft& draft) {
  domain::Task task;
  task.id = domain::new_id();
  task.title = draft.title;
  task.note = draft.note;
  task.start_at = draft.start_at;
  task.end_at = draft.end_at;
  task.all_day = draft.all_day;
  task.visibility = draft.visibility;
  task.created_by = draft.created_by;
  task.status = draft.status;
  task.recurring_rule = draft.recurring_rule;
  task.created_at = task.updated_at = 1;
  task.participants = draft.participants;
  store_task(db, task);
  return task.id;
}

}  // namespace tamrisk::testing
