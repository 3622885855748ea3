#include "server/agent_auth.h"

#include "domain/clock.h"
#include "server/session_user.h"
#include "store/agent.h"
#include "store/agent_audit.h"
#include "store/members.h"

namespace tamrisk::agent_api {

using error::ApiError;
using error::from_store_error;

error::ApiResult<AgentContext> authenticate_agent(const server::AppState& state,
                                                  const server::Headers& headers) {
  auto bearer = auth::bearer_token(headers);
  if (!bearer) return std::unexpected(ApiError::unauthorized("缺少 Authorization: Bearer <agent token>"));
  AgentContext context;
  {
    auto conn = pool::read_conn(state.store);
    if (!conn) return std::unexpected(from_store_error(conn.error()));
    auto token = agent::token_by_hash(*conn, *bearer);
    if (!token) return std::unexpected(from_store_error(token.error()));
    if (!*token) return std::unexpected(ApiError::unauthorized("这个 agent token 不认识"));
    if ((*token)->revoked) return std::unexpected(ApiError::unauthorized("这个 agent token 已被撤销"));
    context.token = std::move(**token);
  }
  {
    auto conn = pool::read_conn(state.store);
    if (!conn) return std::unexpected(from_store_error(conn.error()));
    auto member = members::get(*conn, context.token.member_id);
    if (!member) return std::unexpected(from_store_error(member.error()));
    if (!*member) return std::unexpected(ApiError::unauthorized("token 对应的 agent 成员已删除"));
    if ((*member)->deleted) return std::unexpected(ApiError::unauthorized("token 对应的 agent 已删除"));
    context.member = std::move(**member);
  }
  const int64_t now = domain::now_ms();
  const auto& last = context.token.last_used_at;
  // Reads must not queue behind every writer: the single write connection is
  // taken only when the once-a-minute touch is due.
  if (!last || *last < now - 60'000) {
    auto conn = pool::write_conn(state.store);
    if (!conn) return std::unexpected(from_store_error(conn.error()));
    (void)agent::touch_token(*conn, context.token.id, now);
  }
  return context;
}

void audit(const server::AppState& state, const AgentContext& agent, std::string_view action,
           std::string_view target, bool ok, std::string_view note) {
  auto conn = pool::write_conn(state.store);
  if (!conn) return;
  (void)agent::audit(*conn, agent.token.id, agent.member.id, action, target, ok, note,
                     domain::now_ms());
}

error::ApiResult<std::string> agent_owner_id(const server::AppState& state,
                                             std::string_view token_id) {
  auto conn = pool::read_conn(state.store);
  if (!conn) return std::unexpected(from_store_error(conn.error()));
  const ApiError no_owner = ApiError::bad_request("找不到这个 agent 的主人");
  auto statement = sqlite::Statement::prepare(
      conn->conn(),
      "SELECT ai.created_by FROM agent_invite ai JOIN agent_token t ON ai.used_by = t.user_id "
      "WHERE t.id = ?1 AND t.user_id IS NOT NULL AND t.user_id <> '' "
      "ORDER BY ai.used_at DESC LIMIT 1");
  if (!statement) return std::unexpected(no_owner);
  if (!statement->bind(1, token_id)) return std::unexpected(no_owner);
  auto row = statement->step();
  if (!row || !*row) return std::unexpected(no_owner);
  auto owner = statement->get_text(0);
  if (!owner) return std::unexpected(no_owner);
  return std::move(*owner);
}

}  // namespace tamrisk::agent_api
