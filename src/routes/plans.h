// Day plans: an agent proposes a titled list of items for the account it
// works for (its owner), the plan waits as "pending", and the owner lists it
// with its conflicts, moves an item, applies it (one task per item, in one
// transaction), discards it or undoes it; the proposing agent may undo its own
// applied plan. Undoing soft-deletes exactly the tasks the plan created.
//
// States: pending → applied → undone, pending → discarded; a new proposal
// discards the owner's older pending plan. The owner's deciding routes hold
// the single write connection from their plan read to their answer, so a
// second apply of one plan waits and then finds it applied.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "domain/plan.h"
#include "server/app_state.h"
#include "server/http.h"
#include "server/api_error.h"

namespace tamrisk::plan_api {

// POST /api/agent/plan: {"count", "hint", "id", "status": "pending"}.
server::Response propose_plan(const server::AppState& state, server::Request& request);
// POST /api/agent/plan/undo: {"hint", "planId", "undone"}.
server::Response agent_undo_plan(const server::AppState& state, server::Request& request);

// GET /api/plans/pending: {"plans": [plan view, ...]}, newest first.
server::Response list_pending(const server::AppState& state, server::Request& request);
// POST /api/plans/{id}/move: the plan view after shifting one item.
server::Response move_item(const server::AppState& state, server::Request& request);
// POST /api/plans/{id}/apply: {"ids": [...], "ok": true}.
server::Response apply_plan(const server::AppState& state, server::Request& request);
// POST /api/plans/{id}/discard: {"discarded": bool}.
server::Response discard_plan(const server::AppState& state, server::Request& request);
// POST /api/plans/{id}/undo: {"undone": count}.
server::Response undo_plan(const server::AppState& state, server::Request& request);

// The item at that position for changing; BadRequest "没有这一项" past the end.
error::ApiResult<std::reference_wrapper<domain::PlanItem>> item_at(std::vector<domain::PlanItem>& items,
                                                                   uint64_t index);

}  // namespace tamrisk::plan_api
