// The agent's invitations and meeting booking. An agent invites the account
// that belongs to a member to a task inside the application (no mail), or
// books a meeting with a member in the earliest stretch of a window that is
// free for both, inviting the member's account when it has one.
//
// A member is not an account: an agent member's account is the one of its
// newest live token that has one; any other member's is the one account whose
// display name equals the member's byte for byte (two such accounts refuse).
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::agent_api {

// POST /api/agent/invites: {"id", "mailed": false, "status": "pending"}.
server::Response create_invites(const server::AppState& state, server::Request& request);
// POST /api/agent/book-meeting: {"endAt", "inviteId", "note", "startAt", "taskId", "title"}.
server::Response book_meeting(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::agent_api
