// tasks::insert_all writes the rows insert writes, several to a statement,
// and writes none when any of them fails its checks.
#include <gtest/gtest.h>

#include "tasks_fixture.h"

namespace tamrisk::testing {
namespace {

using domain::Task;

class InsertAllTest : public StoreTest {};

// Tasks whose columns differ from one to the next, so that a row bound to
// another's parameters shows.
std::vector<Task> varied_tasks(size_t count, const std::string& prefix) {
  std::vector<Task> out;
  for (size_t i = 0; i < count; ++i) {
    const int64_t n = static_cast<int64_t>(i);
    // Task 0 has neither start nor end, task 1 starts an hour after kNow and ends a minute later,
    // and task 2 has a start alone; then the cycle repeats. An end is given only beside a start.
    Task t = make_task(prefix + std::to_string(i), "title " + std::to_string(i),
                       i % 3 == 0 ? std::nullopt : std::optional(kNow + n * kHourMs),
                       i % 3 == 1 ? std::optional(kNow + n * kHourMs + kMinuteMs) : std::nullopt);
    t.note = std::string(i % 5, 'n');
    t.all_day = i % 2 == 0;
    t.status = static_cast<domain::TaskStatus>(i % 4);
    t.kind = i % 2 ? domain::TaskKind::Meeting : domain::TaskKind::Task;
    t.color = i % 4 == 0 ? std::optional<std::string>("#FF0000") : std::nullopt;
    t.origin = static_cast<domain::TaskOrigin>(i % 3);
    t.visibility = static_cast<domain::Visibility>(i % 3);
    t.version = 1 + n;
    t.created_at = kNow - n;
    t.updated_at = kNow + n;
    t.recurring_rule = i % 6 == 0 ? "daily" : "";
    t.created_by = i % 2 ? std::optional<std::string>("someone") : std::nullopt;
    out.push_back(std::move(t));
  }
  return out;
}

TEST_F(InsertAllTest, EveryRowIsTheRowInsertWrites) {
  // Nothing, a single row, exactly one full batch, and two full batches with one row over. The
  // count is part of the prefix, so the ids of one round do not meet those of another.
  for (size_t count : {size_t{0}, size_t{1}, tasks::kInsertBatch, 2 * tasks::kInsertBatch + 1}) {
    const std::string prefix = "n" + std::to_string(count) + "-";
    const std::vector<Task> batch = varied_tasks(count, prefix);
    ASSERT_TRUE(tasks::insert_all(conn, batch)) << count;
    for (const Task& one : varied_tasks(count, "one-" + prefix)) add_task(one);
    for (size_t i = 0; i < count; ++i) {
      Task written = get_task(batch[i].id);
      Task expected = get_task("one-" + batch[i].id);
      // The two rows need ids of their own to stand in one table, so the id is made equal before
      // the whole tasks are compared.
      expected.id = written.id;
      EXPECT_EQ(written, expected) << batch[i].id;
    }
  }
}

TEST_F(InsertAllTest, OneTaskFailingItsChecksWritesNone) {
  std::vector<Task> batch = varied_tasks(tasks::kInsertBatch + 2, "bad-");
  // The blank title is on the last task, past the first full batch. Were each batch checked just
  // before it was written, the first would already be in the table when this one failed.
  batch.back().title = " ";
  auto inserted = tasks::insert_all(conn, batch);
  ASSERT_FALSE(inserted);
  ASSERT_NE(inserted.error().find_domain(), nullptr);
  EXPECT_EQ(inserted.error().find_domain()->message, "标题不能为空");
  for (const Task& task : batch) EXPECT_FALSE(tasks::get(conn, task.id).value()) << task.id;
}

}  // namespace
}  // namespace tamrisk::testing
