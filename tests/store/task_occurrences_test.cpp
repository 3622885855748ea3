// The calendar read with repeating tasks as their occurrences: which starts
// are taken out, which series a window finds, the busy spans of the booking
// page, and the one log line of a rule that cannot be read.
#include "store/task_occurrences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <set>

#include "domain/recurrence.h"
#include "store/booking.h"
#include "store/task_series.h"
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

// The starts taken out of the series asked about are those every skipped
// row and every live detached copy gives, whether a few series are asked
// about or many: a copy deleted since, a copy of a task that does not
// repeat, and the series not asked about give none.
TEST_F(TaskOccurrences, TakenOutAreTheSameForFewSeriesAndForMany) {
  constexpr int kSeries = 80;
  std::vector<domain::Task> series;
  for (int i = 0; i < kSeries; ++i) {
    const std::string id = "s" + std::to_string(i);
    add_series(id, "daily:1", day0 + i * kHourMs, day0 + i * kHourMs + kHourMs);
    series.push_back(get_task(id));
    for (int k = 1; k <= i % 4; ++k)
      ASSERT_TRUE(skip_occurrence(conn, id, day0 + i * kHourMs + k * kDayMs, testing::kNow));
    if (i % 3 == 0) {
      domain::Task copy = make_task("c" + std::to_string(i), "copy", day0 + 9 * kDayMs, day0 + 9 * kDayMs + kHourMs);
      copy.recurrence_parent = id;
      copy.recurrence_occurrence = day0 + i * kHourMs + 9 * kDayMs;
      add_task(copy);
      if (i % 9 == 0) {
        ASSERT_TRUE(soft_delete(conn, copy.id));
      }
    }
  }
  add_task(make_task("plain", "plain", day0, day0 + kHourMs));
  domain::Task stray = make_task("stray", "copy of a plain task", day0 + kDayMs, day0 + kDayMs + kHourMs);
  stray.recurrence_parent = "plain";
  stray.recurrence_occurrence = day0 + kDayMs;
  add_task(stray);

  // Every row read, kept for the series asked about.
  auto reference = [&](const std::vector<domain::Task>& asked) {
    std::set<std::string> ids;
    for (const auto& t : asked)
      if (t.recurring_rule) ids.insert(t.id);
    domain::TakenOut out;
    for (const char* sql : {"SELECT task_id, occurrence_start FROM recurrence_exception",
                            "SELECT recurrence_parent, recurrence_occurrence FROM task WHERE "
                            "deleted_at IS NULL AND recurrence_parent IS NOT NULL"}) {
      auto stmt = sqlite::Statement::prepare(conn.conn(), sql).value();
      while (stmt.step().value()) {
        const std::string id = stmt.get_text(0).value();
        if (ids.contains(id)) out[id].insert(stmt.get_i64(1).value());
      }
    }
    return out;
  };
  for (const size_t count : {size_t{1}, size_t{3}, size_t{40}, size_t{kSeries}}) {
    std::vector<domain::Task> asked;
    for (size_t i = 0; i < count; ++i) asked.push_back(series[(i * 7 + 3) % kSeries]);
    asked.push_back(get_task("plain"));
    const domain::TakenOut taken = taken_out_of(conn, asked).value();
    EXPECT_EQ(taken, reference(asked)) << count << " series";
    EXPECT_FALSE(taken.contains("plain"));
  }
}

TEST_F(TaskOccurrences, AWindowFindsTheSeriesThatRepeatIntoIt) {
  const int64_t week = 7 * kDayMs;
  add_series("weekly", "weekly:1", day0 - 10 * week, day0 - 10 * week + kHourMs);
  add_series("ended", "ivl:1:w::after:3", day0 - 10 * week, day0 - 10 * week + kHourMs);
  add_series("unreadable", "FREQ=WEEKLY", day0 - 10 * week, day0 - 10 * week + kHourMs);
  add_series("inside", "daily:1", day0 + kHourMs, day0 + 2 * kHourMs);
  add_task(make_task("plain", "plain", day0 + 3 * kHourMs, day0 + 4 * kHourMs));

  const auto listed = list_series_into(conn, day0, day0 + kDayMs).value();
  std::vector<std::string> ids;
  for (const auto& t : listed) ids.push_back(t.id);
  // Ordered by the stored start; the rows are as stored.
  EXPECT_EQ(ids, (std::vector<std::string>{"weekly", "inside"}));
  EXPECT_EQ(listed[0].start_at, day0 - 10 * week);
  // A series whose only row is in the window comes even when the rule has
  // no occurrence there (monthly on the 15th, stored on the 1st).
  add_series("mismatched", "monthly:15", day0 + 5 * kHourMs, day0 + 6 * kHourMs);
  EXPECT_EQ(list_series_into(conn, day0, day0 + kDayMs).value().size(), 3u);

  // The booking page's spans: each occurrence once, the series' own row not
  // counted again, an unreadable rule as its one stored row.
  auto spans = booking::busy_intervals(conn, day0 - 10 * week, day0 + kDayMs).value();
  std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
  EXPECT_EQ(std::count(spans.begin(), spans.end(), domain::Interval{day0, day0 + kHourMs}), 1);
  EXPECT_EQ(std::count(spans.begin(), spans.end(),
                       domain::Interval{day0 - 10 * week, day0 - 10 * week + kHourMs}),
            3);  // weekly, ended and unreadable all start there
  EXPECT_EQ(spans.size(), 11u + 3u + 1u + 1u + 1u);  // the mismatched row is no occurrence
}

// The series a window finds are those of every series before its end that
// reach into it, told one by one (the reference below), whether or not the
// writer has yet written each series' reach, and however long its
// occurrences last: a series of occurrences longer than a year reaches a
// window from occurrences that started more than a year before it.
TEST_F(TaskOccurrences, AWindowFindsTheSameSeriesWhateverTheirReachSays) {
  const int64_t week = 7 * kDayMs, year = 365 * kDayMs;
  const std::string ended_on = std::to_string(day0 - 2 * year);
  const struct {
    std::string id, rule;
    int64_t start, length;
  } series[] = {
      {"standing", "weekly:1", day0 - 9 * year, kHourMs},
      {"ended-long-ago", "ivl:1:w:1:after:8", day0 - 5 * year, kHourMs},
      {"ended-last-month", "ivl:1:w::after:3", day0 - 7 * week, kHourMs},
      {"ended-on", "ivl:1:d::on:" + ended_on, day0 - 3 * year, 2 * kHourMs},
      {"long-yearly-two", "ivl:1:y::after:2", day0 - 3 * year, 800 * kDayMs},
      {"long-yearly-one", "ivl:1:y::after:1", day0 - 3 * year, 800 * kDayMs},
      {"long-row-ended", "ivl:1:m::after:2", day0 - 4 * year, 400 * kDayMs},
      {"a-month-long", "monthly:1", day0 - 2 * week, 31 * kDayMs},
      // Two occurrences a day apart, the second running into today's window
      // long after the rule's last start.
      {"long-daily-two", "ivl:1:d::after:2", day0 - 700 * kDayMs, 700 * kDayMs - 12 * kHourMs},
      {"near-a-year-daily-two", "ivl:1:d::after:2", day0 - 360 * kDayMs, 360 * kDayMs - 12 * kHourMs},
      {"starts-inside", "daily:1", day0 + 3 * kHourMs, day0 + 4 * kHourMs - (day0 + 3 * kHourMs)},
      {"starts-after", "daily:1", day0 + 40 * kDayMs, kHourMs},
      {"unreadable", "FREQ=WEEKLY", day0 - 10 * week, kHourMs},
  };
  for (const auto& s : series) add_series(s.id, s.rule, s.start, s.start + s.length);
  add_task(make_task("plain", "plain", day0 + kHourMs, day0 + 2 * kHourMs));

  // Every series before the window's end, each told by the rule itself.
  auto reference = [&](int64_t from, int64_t to) {
    std::vector<std::string> ids;
    const std::vector<domain::Task> before = list_series_before(conn, to).value();
    for (const domain::Task& t : before) {
      const auto rule = readable_rule(t);
      if (!rule) continue;
      if (*t.end_at > from || domain::has_occurrence_overlapping(*rule, *t.start_at, t.end_at, from, to))
        ids.push_back(t.id);
    }
    return ids;
  };
  auto found = [&](int64_t from, int64_t to) {
    std::vector<std::string> ids;
    const std::vector<domain::Task> listed = list_series_into(conn, from, to).value();
    for (const domain::Task& t : listed) ids.push_back(t.id);
    return ids;
  };
  const std::pair<int64_t, int64_t> windows[] = {
      {day0, day0 + kDayMs},           {day0 - year, day0 + year},
      {day0 - 30 * kDayMs, day0},      {day0 - 4 * year, day0 - 3 * year},
      {day0 + 60 * kDayMs, day0 + 61 * kDayMs}, {day0 - year + 1, day0 - year + 2 * kDayMs},
  };
  // Where each task shows in a window, told from all the tasks there are:
  // a series at each of its occurrences, any other task at its start when
  // it overlaps the window (half an hour long without an end).
  const std::vector<domain::Task> all = list_all(conn).value();
  const domain::TakenOut taken_out = taken_out_of(conn, all).value();
  auto starts_in = [&](const domain::Task& t, int64_t from, int64_t to) -> std::vector<int64_t> {
    if (const auto rule = readable_rule(t)) {
      const auto found = taken_out.find(t.id);
      return domain::occurrences_overlapping(
          *rule, *t.start_at, t.end_at, from, to,
          found == taken_out.end() ? std::set<int64_t>{} : found->second);
    }
    const int64_t length = t.end_at ? *t.end_at - *t.start_at : 30 * 60'000;
    if (*t.start_at < to && *t.start_at + length > from) return {*t.start_at};
    return {};
  };
  // The booking page's busy spans: those of the tasks with an end.
  auto sorted_spans = [](std::vector<domain::Interval> spans) {
    std::sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) {
      return std::pair(a.start, a.end) < std::pair(b.start, b.end);
    });
    return spans;
  };
  auto reference_spans = [&](int64_t from, int64_t to) {
    std::vector<domain::Interval> spans;
    for (const domain::Task& t : all)
      if (t.start_at && t.end_at)
        for (int64_t at : starts_in(t, from, to)) spans.push_back({at, at + (*t.end_at - *t.start_at)});
    return sorted_spans(std::move(spans));
  };
  auto busy = [&](int64_t from, int64_t to) {
    return sorted_spans(booking::busy_intervals(conn, from, to).value());
  };
  // The window as the agents read it: the rows in it and the occurrences.
  using Occurrence = std::pair<int64_t, std::string>;  // start, id
  auto reference_expanded = [&](int64_t from, int64_t to) {
    std::vector<Occurrence> out;
    for (const domain::Task& t : all)
      if (t.start_at)
        for (int64_t at : starts_in(t, from, to)) out.emplace_back(at, t.id);
    std::sort(out.begin(), out.end());
    return out;
  };
  auto expanded = [&](int64_t from, int64_t to) {
    std::vector<Occurrence> out;
    const std::vector<domain::Task> window = list_range_expanded(conn, from, to).value();
    for (const domain::Task& t : window) out.emplace_back(*t.start_at, t.id);
    std::sort(out.begin(), out.end());
    return out;
  };
  for (const bool reaches_written : {false, true}) {
    if (reaches_written)
      ASSERT_TRUE(fill_series_reaches(conn));
    else
      exec("UPDATE task SET series_reach = NULL");
    for (const auto& [from, to] : windows) {
      EXPECT_EQ(found(from, to), reference(from, to))
          << "from day " << (from - day0) / kDayMs << ", reaches written: " << reaches_written;
      EXPECT_EQ(busy(from, to), reference_spans(from, to))
          << "from day " << (from - day0) / kDayMs << ", reaches written: " << reaches_written;
      EXPECT_EQ(expanded(from, to), reference_expanded(from, to))
          << "from day " << (from - day0) / kDayMs << ", reaches written: " << reaches_written;
    }
  }
  // The long series that reach today's window from years back do come.
  const auto today = found(day0, day0 + kDayMs);
  for (const char* id : {"long-yearly-two", "long-daily-two", "near-a-year-daily-two"})
    EXPECT_NE(std::find(today.begin(), today.end(), id), today.end()) << id;
  EXPECT_EQ(std::find(today.begin(), today.end(), "long-row-ended"), today.end());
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
