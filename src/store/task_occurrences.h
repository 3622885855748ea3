// task_occurrences: the calendar's tasks in a window with each repeating task
// seen as its occurrences, for everything that asks when the calendar is
// busy (the booking page, the common free time, the meeting booking) and for
// the calendar feeds, which need the series that began before their window.
//
// A repeating task is one row at its first occurrence; its rule is expanded
// by domain/recurrence.h in the computer's zone, and the occurrences taken
// out of it (the starts of its detached copies and of its skipped rows in
// recurrence_exception) are left out. A rule that cannot be read counts as
// no repetition: the task is its one stored row, and the rule text is logged
// once (at most kMaxUnreadableLogged distinct texts a run, so a calendar full
// of them cannot flood the log).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "domain/interval.h"
#include "domain/recurrence.h"
#include "domain/task.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::tasks {

inline constexpr size_t kMaxUnreadableLogged = 64;

// The task's repetition rule when it has one that can be read.
std::optional<domain::RepeatRule> readable_rule(const domain::Task& task);

// The starts taken out of each repeating task among `tasks`: the occurrences
// of its live detached copies and its skipped occurrences.
store::Result<domain::TakenOut> taken_out_of(pool::PooledConn& conn,
                                             const std::vector<domain::Task>& tasks);

// The repeating tasks a feed of [from, to) writes as series: those whose
// row overlaps the window and those that began before it and have an
// occurrence in it. As stored, ordered by start, with participants.
store::Result<std::vector<domain::Task>> list_series_into(pool::PooledConn& conn, int64_t from,
                                                          int64_t to);

// As list_range, with every repeating task replaced by its occurrences that
// overlap [from, to): copies of the task (same id) at each occurrence's
// start and end. Ordered by start.
store::Result<std::vector<domain::Task>> list_range_expanded(pool::PooledConn& conn, int64_t from,
                                                             int64_t to);

// The busy spans of every live task with both times in [from, to), the
// occurrences of repeating tasks included, unordered.
store::Result<std::vector<domain::Interval>> busy_spans(pool::PooledConn& conn, int64_t from,
                                                        int64_t to);

// ---- the calendar feeds

// What a feed reads of a task; the texts are views into the row being read
// and last only for the visit.
struct FeedRow {
  std::string_view id;
  std::string_view title;
  std::string_view note;
  int64_t start_at = 0;
  std::optional<int64_t> end_at;
  bool all_day = false;
  domain::Visibility visibility = domain::Visibility::Shared;
  std::optional<std::string_view> created_by;
  std::optional<std::string_view> recurring_rule;
};

// Visits the live tasks overlapping [from, to) in the order of list_range,
// in one statement and without building a Task or reading participants, so
// a feed of ten thousand tasks is written as its rows come.
store::Status for_each_feed_row(pool::PooledConn& conn, int64_t from, int64_t to,
                                const std::function<void(const FeedRow&)>& visit);
// How many live tasks start before `to`: a bound on the rows above, read from
// the start index alone, so a feed can size its buffer once.
store::Result<int64_t> count_started_before(pool::PooledConn& conn, int64_t to);

}  // namespace tamrisk::tasks
