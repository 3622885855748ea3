// task_series: the repeating tasks a ranged calendar view needs besides the
// rows that overlap its range. A series is stored once, at its first
// occurrence, so a month view of a weekly meeting that began last year finds
// no row in the month; the page expands the rule itself and needs the row.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "domain/task.h"
#include "store/pool.h"
#include "store/store_error.h"
#include "store/tasks.h"

namespace tamrisk::tasks {

// Live tasks with a non-empty recurring_rule and a start before `to`, ordered
// by start, with their participants.
store::Result<std::vector<domain::Task>> list_series_before(pool::PooledConn& conn, int64_t to);
// The same tasks, in the same order, as lists write them (tasks.h).
store::Status for_each_listed_series_before(pool::PooledConn& conn, int64_t to,
                                           const std::function<void(const ListedTask&)>& visit);

}  // namespace tamrisk::tasks
