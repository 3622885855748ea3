// The calendar read with repeating tasks as their occurrences: which starts
// are taken out, which series a window finds, the busy spans of the booking
// page, and the one log line of a rule that cannot be read.
#include "store/task_occurrences.h"

#include <gtest/gtest.h>

#include <ctime>

#include "store/booking.h"
#include "support/local_zone.h"
#include "support/test_sql.h"
#include "tasks_fixture.h"

namespace tamrisk::tasks {
namespace {

using testing::kDayMs;
using testing::kHourMs;
using testing::make_task;

class TaskOccurrences : public testing::StoreTest {
 protected:
  // The clock stands at 2024-01-01 12:00 UTC, 20:00 in Shanghai.
  testing::LocalZone zone_{"Asia/Shanghai"};
  const int64_t day0 = testing::kNow - 12 * kHourMs;  // 2024-01-01 08:00 local

  void add_series(const std::string& id, const std::string& rule, int64_t start,
                  std::optional<int64_t> end) {
    domain::Task task = make_task(id, id, start, end);
    task.recurring_rule = rule;
    add_task(task);
  }
  std::vector<int64_t> starts(const std::vector<domain::Task>& listed, const std::string& id) {
    std::vector<int64_t> out;
    for (const auto& t : listed)
      if (t.id == id) out.push_back(*t.start_at);
    return out;
  }
};

TEST_F(TaskOccurrences, TakenOutAreSkippedRowsAndLiveDetachedCopies) {
  add_series("s", "daily:1", day0, day0 + kHourMs);
  add_task(make_task("plain", "plain", day0, day0 + kHourMs));
  ASSERT_TRUE(skip_occurrence(conn, "s", day0 + kDayMs, testing::kNow));
  // A copy that came by sync without its skipped row, and one deleted since.
  domain::Task copy = make_task("c1", "c1", day0 + 2 * kDayMs + kHourMs, day0 + 2 * kDayMs + 2 * kHourMs);
  copy.recurrence_parent = "s";
  copy.recurrence_occurrence = day0 + 2 * kDayMs;
  add_task(copy);
  copy.id = "c2";
  copy.recurrence_occurrence = day0 + 3 * kDayMs;
  add_task(copy);
  ASSERT_TRUE(soft_delete(conn, "c2"));

  const auto taken = taken_out_of(conn, {get_task("s"), get_task("plain")}).value();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken.at("s"), (std::set<int64_t>{day0 + kDayMs, day0 + 2 * kDayMs}));

  const auto expanded = list_range_expanded(conn, day0, day0 + 4 * kDayMs).value();
  EXPECT_EQ(starts(expanded, "s"), (std::vector<int64_t>{day0, day0 + 3 * kDayMs}));
  EXPECT_EQ(starts(expanded, "c1"), std::vector<int64_t>{day0 + 2 * kDayMs + kHourMs});
  EXPECT_TRUE(std::is_sorted(expanded.begin(), expanded.end(),
                             [](const auto& a, const auto& b) { return a.start_at < b.start_at; }));
}

TEST_F(TaskOccurrences, AWindowFindsTheSeriesThatRepeatIntoIt) {
  const int64_t week = 7 * kDayMs;
  add_series("weekly", "weekly:1", day0 - 10 * week, day0 - 10 * week + kHourMs);
  add_series("ended", "ivl:1:w::after:3", day0 - 10 * week, day0 - 10 * week + kHourMs);
  add_series("unreadable", "FREQ=WEEKLY", day0 - 10 * week, day0 - 10 * week + kHourMs);
  add_series("inside", "daily:1", day0 + kHourMs, day0 + 2 * kHourMs);
  add_task(make_task("plain", "plain", day0 + 3 * kHourMs, day0 + 4 * kHourMs));

  const auto listed = list_range_with_series(conn, day0, day0 + kDayMs).value();
  std::vector<std::string> ids;
  for (const auto& t : listed) ids.push_back(t.id);
  // Ordered by the stored start; the rows are as stored.
  EXPECT_EQ(ids, (std::vector<std::string>{"weekly", "inside", "plain"}));
  EXPECT_EQ(listed[0].start_at, day0 - 10 * week);

  // The booking page's spans: each occurrence once, the series' own row not
  // counted again, an unreadable rule as its one stored row.
  auto spans = booking::busy_intervals(conn, day0 - 10 * week, day0 + kDayMs).value();
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  EXPECT_EQ(std::count(spans.begin(), spans.end(), domain::Interval{day0, day0 + kHourMs}), 1);
  EXPECT_EQ(std::count(spans.begin(), spans.end(),
                       domain::Interval{day0 - 10 * week, day0 - 10 * week + kHourMs}),
            3);  // weekly, ended and unreadable all start there
  EXPECT_EQ(spans.size(), 11u + 3u + 1u + 1u + 1u);
}

TEST_F(TaskOccurrences, AnUnreadableRuleIsLoggedOnceAndTheLogIsBounded) {
  testing::LogCapture log;
  domain::Task task = make_task("u", "u", day0, day0 + kHourMs);
  for (int round = 0; round < 3; ++round) {
    task.recurring_rule = "hourly:1";
    EXPECT_FALSE(readable_rule(task));
  }
  EXPECT_EQ(log.count("读不懂的重复规则，按不重复处理：hourly:1"), 1u);
  for (size_t i = 0; i < 2 * kMaxUnreadableLogged; ++i) {
    task.recurring_rule = "odd:" + std::to_string(i);
    EXPECT_FALSE(readable_rule(task));
  }
  EXPECT_LE(log.count("读不懂的重复规则"), kMaxUnreadableLogged);
  task.recurring_rule = "";
  EXPECT_FALSE(readable_rule(task));
  task.recurring_rule = "weekly:1";
  EXPECT_TRUE(readable_rule(task));
}

}  // namespace
}  // namespace tamrisk::tasks
