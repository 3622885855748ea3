// A task's discussion thread as people read and write it: every message of
// the thread, oldest first, and one new message by the signed-in user. Agents
// write to the same thread through their own routes. Only someone who may see
// the task may read or post, and a message names its writer by kind and the
// display name at the time of writing.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

inline constexpr size_t kMaxSessionMessageChars = 8000;

// GET /api/tasks/{id}/session: {"messages": [...]}.
server::Response list_task_session(const server::AppState& state, server::Request& request);
// POST /api/tasks/{id}/session {"body": text}: the stored message.
server::Response post_task_session(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
