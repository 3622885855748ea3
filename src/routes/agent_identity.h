// How agents get and use an identity of their own. The owner issues one-time
// invite codes (valid 7 days, the plain code answered once); an agent trades a
// code on the public redeem route for an account, an agent member and a
// bearer token, all made together or not at all. With that token the agent
// lists and answers the task invitations addressed to its account, and asks
// for the common free time of members.
//
// The agent routes authenticate the bearer token themselves (the session
// guard lets "/api/agent/" through). No plain code or token is logged.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::agent_identity {

// POST /api/agents/invite-code (owner): {"code", "expiresAt", "hint", "label", "scopes"}.
server::Response create_invite_code(const server::AppState& state, server::Request& request);
// GET /api/agents/invite-codes (owner): {"codes": the 20 newest, newest first}.
server::Response list_invite_codes(const server::AppState& state, server::Request& request);
// POST /api/agent/redeem (public): {"memberId", "note", "token", "userId"}.
server::Response redeem(const server::AppState& state, server::Request& request);

// GET /api/agent/invites: {"invites": the agent account's 20 newest pending ones}.
server::Response list_my_invites(const server::AppState& state, server::Request& request);
// POST /api/agent/invites/{id}/{act}: exactly "accept" accepts, any other word
// declines. {"ok": true, "status": the invitation's status afterwards}.
server::Response answer_invite(const server::AppState& state, server::Request& request);

// GET /api/agent/availability: each person's busy spans and the free time
// they share in a window.
server::Response availability(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::agent_identity
