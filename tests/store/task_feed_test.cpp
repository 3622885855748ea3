// The calendar feed as the store reads it for a window: the copies detached
// from its series are read from their own index, not found among every task,
// and neither the tasks after the window nor those that ended before it are
// read; the rows in it are read from the index that finds them, without a
// look-up of each in the table.
#include "store/task_feed.h"

#include <gtest/gtest.h>

#include "store/tasks.h"
#include "support/local_zone.h"
#include "tasks_fixture.h"

namespace tamrisk::tasks {
namespace {

using testing::kDayMs;
using testing::kHourMs;
using testing::make_task;
using testing::steps_of;

// The pages `read` takes from the connection's cache or the file.
template <class Read>
int64_t pages_of(pool::PooledConn& conn, Read read) {
  int current = 0, highest = 0;
  auto take = [&] {
    int64_t pages = 0;
    for (int counter : {SQLITE_DBSTATUS_CACHE_HIT, SQLITE_DBSTATUS_CACHE_MISS}) {
      sqlite3_db_status(conn.handle(), counter, &current, &highest, 1);
      pages += current;
    }
    return pages;
  };
  take();
  read();
  return take();
}

class TaskFeed : public testing::StoreTest {
 protected:
  testing::LocalZone zone_{"CST-8"};
  const int64_t from = testing::kNow, to = testing::kNow + 7 * kDayMs;

  std::string feed() {
    auto written = window_feed(
        conn, from, to, [](auto, auto) { return true; }, "Tamrisk", "Asia/Shanghai");
    EXPECT_TRUE(written) << written.error().full_text();
    return written.value_or("");
  }

  // The feed before and after a task a day for `days` days from `first`
  // on (`step` days apart, of lengths from hours to a day) is added, and
  // how many more steps the second read took.
  struct Reads {
    std::string before, after;
    int64_t more_steps = 0;
  };
  Reads read_around_a_task_a_day(const std::string& name, int64_t first, int64_t step, int days) {
    Reads reads;
    const int64_t steps = steps_of(conn, [&] { reads.before = feed(); });
    for (int day = 1; day <= days; ++day) {
      const int64_t start = first + step * day * kDayMs;
      add_task(make_task(name + "-" + std::to_string(day), name, start, start + (day % 7 + 1) * kHourMs * 24 / 7));
    }
    reads.more_steps = steps_of(conn, [&] { reads.after = feed(); }) - steps;
    return reads;
  }
};

TEST_F(TaskFeed, WhatAFeedReadsDoesNotGrowWithTheTasksAfterItsWindow) {
  domain::Task series = make_task("weekly", "周会", from - 3 * kDayMs, from - 3 * kDayMs + kHourMs);
  series.recurring_rule = "weekly:1";
  add_task(series);
  domain::Task copy = make_task("moved", "周会", from + 5 * kDayMs, from + 5 * kDayMs + kHourMs);
  copy.recurrence_parent = "weekly";
  copy.recurrence_occurrence = from + 4 * kDayMs;
  add_task(copy);
  add_task(make_task("plain", "单次", from + kDayMs, from + kDayMs + kHourMs));

  // A year of tasks planned after the window. Where an index is entered
  // may cost a step; a row read costs several.
  constexpr int kLaterTasks = 365;
  const Reads reads = read_around_a_task_a_day("later", to, 1, kLaterTasks);
  EXPECT_LT(reads.more_steps, kLaterTasks / 10);
  EXPECT_EQ(reads.after, reads.before);
  const std::string& before = reads.before;
  EXPECT_NE(before.find("UID:weekly@tamrisk"), std::string::npos);
  EXPECT_NE(before.find("UID:moved@tamrisk"), std::string::npos);
}

TEST_F(TaskFeed, WhatAFeedReadsDoesNotGrowWithTheTasksThatEndedBeforeItsWindow) {
  // A task of weeks and one of two years that reach into the window, and a
  // task of an hour in it.
  add_task(make_task("weeks", "出差", from - 20 * kDayMs, from + kDayMs));
  add_task(make_task("years", "项目", from - 700 * kDayMs, from + 30 * kDayMs));
  add_task(make_task("plain", "单次", from + kDayMs, from + kDayMs + kHourMs));

  // Two years of tasks that ended before the window.
  constexpr int kEarlierTasks = 730;
  const Reads reads = read_around_a_task_a_day("earlier", from - kDayMs, -1, kEarlierTasks);
  EXPECT_LT(reads.more_steps, kEarlierTasks / 10);
  EXPECT_EQ(reads.after, reads.before);
  const std::string& before = reads.before;
  // The long tasks come first, by their start.
  const size_t years = before.find("UID:years@tamrisk"), weeks = before.find("UID:weeks@tamrisk"),
               plain = before.find("UID:plain@tamrisk");
  ASSERT_NE(plain, std::string::npos);
  EXPECT_LT(years, weeks);
  EXPECT_LT(weeks, plain);
}

TEST_F(TaskFeed, TheRowsInTheWindowAreReadWithoutALookUpOfEachInTheTable) {
  // Looked up in the table, every row would take a page or more of it;
  // stored in the reverse of their starts, no row follows the one before.
  constexpr int kTasks = 400;
  for (int n = kTasks - 1; n >= 0; --n) {
    const int64_t start = from + n * (to - from) / kTasks;
    add_task(make_task("t" + std::to_string(n), "日程 " + std::to_string(n), start, start + kHourMs));
  }
  std::string written;
  const int64_t pages = pages_of(conn, [&] { written = feed(); });
  EXPECT_NE(written.find("UID:t399@tamrisk"), std::string::npos);
  EXPECT_LT(pages, kTasks / 4);
}

}  // namespace
}  // namespace tamrisk::tasks
