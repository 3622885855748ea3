// The signed-in side of task invitations: a task's invitations with the
// mail replies that answer them, revoking one, the invitations waiting for
// the signed-in user, and answering one of them in the application. The
// sender (POST /api/tasks/{id}/invites) lives with the other senders.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

// GET /api/tasks/{id}/invites: every invitation of the task, newest first.
server::Response list_task_invites(const server::AppState& state, server::Request& request);
// DELETE /api/tasks/{id}/invites/{inviteId}: a pending invitation of that task becomes "revoked".
server::Response revoke_task_invite(const server::AppState& state, server::Request& request);
// GET /api/me/task-invites: the 20 newest pending invitations addressed to the caller.
server::Response list_my_task_invites(const server::AppState& state, server::Request& request);
// POST /api/me/task-invites/{id}/{act}: exactly "accept" accepts, anything else declines.
server::Response answer_my_task_invite(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
