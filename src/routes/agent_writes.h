// The agent's task writes: create a task and change the whitelisted fields of
// one it may see. Both need "tasks:write" and count against the token's write
// limit; there is no agent route that deletes a task. A refused write limit,
// participant change or empty change leaves an audit row with ok false.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::agent_api {

// POST /api/agent/tasks: {"task": the stored task}; "as": "me" needs me:write.
server::Response create_task(const server::AppState& state, server::Request& request);
// PATCH /api/agent/tasks/{id}: {"task": the task after the field update, or null}.
server::Response patch_task(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::agent_api
