// plan: day plans that an agent proposes for its owner. A plan waits as
// "pending" until the owner applies it (each item becomes a task), discards
// it, or the agent proposes a newer one for the same owner; an applied plan
// can be undone, which soft-deletes exactly the tasks it created.
//
// Every change of state is one UPDATE whose WHERE clause carries the guard, so
// a transition from a state that no longer holds changes nothing. The items
// live as one compact JSON array in items_json; a stored text that does not
// read as an item array gives a plan without items (never an error).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/plan.h"
#include "store/pool.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::plan {

using domain::DayPlan;
using domain::PlanItem;
using pool::PooledConn;
using store::Result;
using store::Status;

inline constexpr std::string_view kPlanColumns =
    "id, owner_id, title, items_json, status, created_by, created_at, applied_at, applied_ids";

// [{"title":…,"startAt":…,"endAt":…,"note":…,"participants":[…]},…], no blanks.
std::string items_to_json(const std::vector<PlanItem>& items);
std::string ids_to_json(const std::vector<std::string>& ids);
// None when the text is not one array of well-formed items (a missing,
// repeated, null or mistyped key, or anything but blanks after the array).
std::optional<std::vector<PlanItem>> read_item_json(std::string_view text);
// None when the text is not one array of strings.
std::optional<std::vector<std::string>> read_id_json(std::string_view text);

Result<DayPlan> read_row(const sqlite::Statement& row);

// Discards the owner's pending plans and inserts the new one as pending, in
// one transaction; answers its id.
Result<std::string> create(PooledConn& conn, std::string_view owner_id, std::string_view title,
                           const std::vector<PlanItem>& items,
                           std::optional<std::string_view> created_by);
// Newest first.
Result<std::vector<DayPlan>> list_pending(PooledConn& conn, std::string_view owner_id);
// The latest applied (not undone) plan of the owner.
Result<std::optional<DayPlan>> last_applied(PooledConn& conn, std::string_view owner_id);
// Whatever its status.
Result<std::optional<DayPlan>> get(PooledConn& conn, std::string_view id);
// Only while pending; a plan in any other state is left as it is.
Status set_items(PooledConn& conn, std::string_view id, const std::vector<PlanItem>& items);
// pending → applied with the ids of the tasks created; other states untouched.
Status mark_applied(PooledConn& conn, std::string_view id,
                    const std::vector<std::string>& task_ids);
// pending → discarded; true when this call made the change.
Result<bool> discard(PooledConn& conn, std::string_view id);
// Soft-deletes the plan's applied tasks (from the record given) and marks it
// undone; answers how many live tasks were deleted.
Result<int64_t> undo(PooledConn& conn, const DayPlan& plan);

}  // namespace tamrisk::plan
