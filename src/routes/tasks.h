// The task routes of the web interface: list, create, delete, patch, detach,
// search. Who sees what is routes/visibility.h; creating and changing a task
// go through the task rules (services/task_rules.h) that the agent routes
// share, and only the creator of a task (or anyone, for a task without one)
// may delete it.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

// GET /api/tasks?from=&to=&limit=
server::Response list_tasks(const server::AppState& state, server::Request& request);
// POST /api/tasks
server::Response create_task(const server::AppState& state, server::Request& request);
// DELETE /api/tasks/{id}
server::Response delete_task(const server::AppState& state, server::Request& request);
// PATCH /api/tasks/{id}
server::Response patch_task(const server::AppState& state, server::Request& request);
// POST /api/tasks/{id}/detach
server::Response detach_occurrence(const server::AppState& state, server::Request& request);
// GET /api/tasks/taken-out?from=&to=: the starts taken out of the repeating
// tasks the list shows for that range (their deleted and detached
// occurrences), so the page leaves them out when it expands the rules.
server::Response list_taken_out(const server::AppState& state, server::Request& request);
// GET /api/search?q=&limit=
server::Response search_tasks(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
