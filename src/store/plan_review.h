// The owner's review view of a day plan: each proposed item beside what it
// would collide with, existing tasks at the same time (conflicts) and other
// items of the same plan at the same time (overlaps), with the name and colour
// of the proposing agent. Built as generic JSON values, so keys go out in
// ascending byte order. Only reads, and never fails: a failed look-up reads as
// "no creator" or "no existing tasks".
#pragma once

#include <vector>

#include "domain/plan.h"
#include "domain/task.h"
#include "json/value.h"
#include "store/pool.h"

namespace tamrisk::plan {

using domain::DayPlan;
using domain::PlanItem;
using pool::PooledConn;

// The plan document: agentColor, agentName, createdAt, id, items, status,
// title; each item with its conflicts (existing tasks at the same time) and
// overlaps (titles of the plan's other items at the same time).
json::Value to_view_json(PooledConn& conn, const DayPlan& plan);
// The item documents against an already fetched task list (ordered by start).
json::Value items_to_view_json(const std::vector<PlanItem>& items,
                               const std::vector<domain::Task>& tasks);

}  // namespace tamrisk::plan
