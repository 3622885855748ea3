// The owner's administration of agent tokens: list them, issue one for an
// agent member (the plain token is answered once and never again), revoke,
// restore, and replace a token's scopes. Only the scope change writes to the
// agent audit log, on the write connection it holds, so no other writer comes
// between the scopes it reads as old and its update.
//
// Scope words outside the fixed vocabulary are dropped; the refusals of a
// list with nothing left, and of a revoked token, are the caller's to fix and
// are answered as such (scope_refusal), never as server failures.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/app_state.h"
#include "server/http.h"
#include "server/api_error.h"
#include "store/store_error.h"

namespace tamrisk::routes {

// GET /api/agents/tokens: {"agents", "allScopes", "tokens"}.
server::Response list_agent_tokens(const server::AppState& state, server::Request& request);
// POST /api/agents/tokens: {"id", "note", "token"}.
server::Response create_agent_token(const server::AppState& state, server::Request& request);
// DELETE /api/agents/tokens/{id}: {"revoked"}.
server::Response revoke_agent_token(const server::AppState& state, server::Request& request);
// POST /api/agents/tokens/{id}/restore: {"restored"}.
server::Response restore_agent_token(const server::AppState& state, server::Request& request);
// PATCH /api/agents/tokens/{id}: {"id", "scopes"}.
server::Response update_agent_token_scopes(const server::AppState& state, server::Request& request);

// The store's refusals of scope lists and of revoked tokens as the client
// errors they are (400, or 404 for a revoked token); any other store error as
// error::from_store_error answers it.
error::ApiError scope_refusal(const store::StoreError& error);

// A text typed by people, fit for one log line: CR and LF are written as the
// two-character escapes "\r" and "\n", so no one can forge a line of the log.
std::string log_line_text(std::string_view text);

}  // namespace tamrisk::routes
