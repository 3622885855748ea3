// An agent's part in the work on one task: its discussion thread (read and
// append) and new versions of its note document "说明". The thread is keyed
// by whatever task id the path carries and outlives its task, but a private
// task stays private to its creator, deleted or not.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::agent_api {

// GET /api/agent/tasks/{id}/session: {"messages": [...]}, oldest first.
server::Response read_session(const server::AppState& state, server::Request& request);
// POST /api/agent/tasks/{id}/session: the stored entry.
server::Response append_session(const server::AppState& state, server::Request& request);
// POST /api/agent/tasks/{id}/docs: {"created", "docId", "rev"}; unchanged
// content makes no version (created false, rev 0).
server::Response write_doc(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::agent_api
