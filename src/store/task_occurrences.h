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
#include <optional>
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

// The live tasks overlapping [from, to) (tasks::list_range) and the repeating
// tasks that began before the window and have an occurrence in it, each
// once, as stored, ordered by start.
store::Result<std::vector<domain::Task>> list_range_with_series(pool::PooledConn& conn,
                                                                int64_t from, int64_t to);

// As list_range, with every repeating task replaced by its occurrences that
// overlap [from, to): copies of the task (same id) at each occurrence's
// start and end. Ordered by start.
store::Result<std::vector<domain::Task>> list_range_expanded(pool::PooledConn& conn, int64_t from,
                                                             int64_t to);

// The busy spans of every live task with both times in [from, to), the
// occurrences of repeating tasks included, unordered.
store::Result<std::vector<domain::Interval>> busy_spans(pool::PooledConn& conn, int64_t from,
                                                        int64_t to);

}  // namespace tamrisk::tasks
