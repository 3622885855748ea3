// The signed-in side of workspace join requests: the requests waiting for
// the caller, the ones the caller sent (with the mail replies that answer
// them), and accepting or declining one in the application. Sending a
// request (POST /api/members/invite) lives with the other senders.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

// GET /api/join-requests: every pending request addressed to the caller, newest first.
server::Response list_join_requests(const server::AppState& state, server::Request& request);
// GET /api/join-requests/sent: the caller's 50 newest requests, each with its replies.
server::Response list_sent_join_requests(const server::AppState& state, server::Request& request);
// POST /api/join-requests/{id}/accept: the addressee becomes a member of the workspace.
server::Response accept_join_request(const server::AppState& state, server::Request& request);
// POST /api/join-requests/{id}/decline.
server::Response decline_join_request(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
