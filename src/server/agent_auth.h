// The calling agent of an agent-API request: its token (from the bearer
// header) and its member, checked in a fixed order so an agent learns the
// first thing wrong: no header, unknown token, revoked token, member missing,
// member deleted. Store failures are errors, never an unknown token. The
// token's last use is recorded at most once a minute, and only then is the
// write connection taken.
#pragma once

#include <string>
#include <string_view>

#include "domain/agent.h"
#include "domain/member.h"
#include "server/app_state.h"
#include "server/http.h"
#include "server/api_error.h"

namespace tamrisk::server {

struct AgentContext {
  domain::AgentToken token;  // as it was before this request
  domain::Member member;
};

}  // namespace tamrisk::server

// The agent API's names of the calling agent, declared on the server's floor.
namespace tamrisk::agent_api {

// The calling agent's token and member, or the first thing wrong with them.
error::ApiResult<server::AgentContext> authenticate_agent(const server::AppState& state,
                                                          const server::Headers& headers);

// Writes one audit row; a failure is swallowed and never fails the request.
void audit(const server::AppState& state, const server::AgentContext& agent,
           std::string_view action, std::string_view target, bool ok, std::string_view note);

// The account that created the invite code the token's account redeemed last;
// BadRequest "找不到这个 agent 的主人" when there is none (or the look-up fails).
error::ApiResult<std::string> agent_owner_id(const server::AppState& state,
                                             std::string_view token_id);

}  // namespace tamrisk::agent_api
