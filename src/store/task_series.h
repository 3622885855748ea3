// task_series: the repeating tasks a ranged calendar view needs besides the
// rows that overlap its range. A series is stored once, at its first
// occurrence, so a month view of a weekly meeting that began last year finds
// no row in the month; the page expands the rule itself and needs the row.
#pragma once

#include <cstdint>
#include <vector>

#include "domain/task.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::tasks {

// Live tasks with a non-empty recurring_rule and a start before `to`, ordered
// by start, with their participants.
store::Result<std::vector<domain::Task>> list_series_before(pool::PooledConn& conn, int64_t to);

}  // namespace tamrisk::tasks
