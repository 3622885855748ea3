// The scope rules of agent tokens and the check of a proposed day plan. Scope
// words compare exactly (case counts) against the token's stored list.
#pragma once

#include <string_view>
#include <vector>

#include "domain/agent.h"
#include "domain/plan.h"
#include "server/api_error.h"

// The agent API's scope check, declared on the server's floor.
namespace tamrisk::agent_api {

// Whether the token's scopes hold `scope` exactly.
bool has_scope(const domain::AgentToken& token, std::string_view scope);
// Forbidden "这个 agent 没有 `scope` 权限（它现在有：a, b）" when missing.
std::expected<void, error::ApiError> require_scope(const domain::AgentToken& token,
                                                   std::string_view scope);

}  // namespace tamrisk::agent_api

namespace tamrisk::server {

inline constexpr size_t kMaxPlanItems = 50;
inline constexpr size_t kMaxPlanParticipants = 50;

}  // namespace tamrisk::server

// The day plans' item check, declared on the server's floor.
namespace tamrisk::plan_api {

// The items to keep (titles trimmed) or the first fault, in the order: none,
// too many, then per item: blank title, end not after start, too many
// participants.
error::ApiResult<std::vector<domain::PlanItem>> check_plan_items(std::vector<domain::PlanItem> items);

}  // namespace tamrisk::plan_api
