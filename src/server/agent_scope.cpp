/*
 * Checks an agent token's scopes and the items of a proposed day plan. Both checks work only on
 * the values handed in, without the store, and answer a failure as an ApiError that a handler can
 * pass up unchanged.
 */
#include "server/agent_scope.h"

#include <algorithm>

#include "domain/validate_text.h"
#include "server/messages.h"

namespace tamrisk::agent_api {

bool has_scope(const domain::AgentToken& token, std::string_view scope) {
  return std::find(token.scopes.begin(), token.scopes.end(), scope) != token.scopes.end();
}

std::expected<void, error::ApiError> require_scope(const domain::AgentToken& token,
                                                   std::string_view scope) {
  if (has_scope(token, scope)) return {};
  // Joined for the message only: two scopes give "a, b", a token with none gives empty text.
  std::string held;
  for (const auto& s : token.scopes) {
    if (!held.empty()) held += ", ";
    held += s;
  }
  return std::unexpected(error::ApiError::forbidden(messages::missing_scope(scope, held)));
}

}  // namespace tamrisk::agent_api

namespace tamrisk::plan_api {

using error::ApiError;

error::ApiResult<std::vector<domain::PlanItem>> check_plan_items(std::vector<domain::PlanItem> items) {
  if (items.empty()) return std::unexpected(ApiError::bad_request(messages::kNoPlanItem));
  // Exactly 50 items pass; 51 are refused.
  if (items.size() > server::kMaxPlanItems) return std::unexpected(ApiError::bad_request(messages::kTooManyPlanItems));
  for (auto& item : items) {
    // The trimmed copy serves the blank test and the error text, and replaces the title only once
    // the item has passed.
    std::string title(domain::trim_white_space(item.title));
    if (title.empty()) return std::unexpected(ApiError::bad_request(messages::kPlanItemUntitled));
    if (item.end_at <= item.start_at)
      return std::unexpected(ApiError::bad_request(messages::plan_item_ends_too_early(title)));
    if (item.participants.size() > server::kMaxPlanParticipants)
      return std::unexpected(ApiError::bad_request(messages::kTooManyParticipants));
    item.title = std::move(title);
  }
  return items;
}

}  // namespace tamrisk::plan_api
