/*
 * Identifies the agent behind a request, writes its audit rows and finds the account that owns it.
 * authenticate_agent turns a bearer token into the AgentContext from which audit takes its token
 * and member ids. The two treat failure differently: a failed look-up ends authentication with an
 * error, while audit drops whatever goes wrong.
 */
#include "server/agent_auth.h"

#include "domain/clock.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "store/agent.h"
#include "store/agent_audit.h"
#include "store/clock.h"
#include "store/members.h"

namespace tamrisk::agent_api {

using error::ApiError;

error::ApiResult<server::AgentContext> authenticate_agent(const server::AppState& state,
                                                          const server::Headers& headers) {
  auto bearer = auth::bearer_token(headers);
  if (!bearer) return std::unexpected(ApiError::unauthorized(messages::kNoAgentBearer));
  server::AgentContext context;
  {
    auto conn = TRY(pool::read_conn(state.store));
    auto token = TRY(agent::token_by_hash(conn, *bearer));
    if (!token) return std::unexpected(ApiError::unauthorized(messages::kUnknownAgentToken));
    if (token->revoked) return std::unexpected(ApiError::unauthorized(messages::kRevokedAgentToken));
    context.token = std::move(*token);
  }
  {
    auto conn = TRY(pool::read_conn(state.store));
    // Needs the token already moved into the context, since member_id is read from there.
    auto member = TRY(members::get(conn, context.token.member_id));
    if (!member) return std::unexpected(ApiError::unauthorized(messages::kAgentMemberGone));
    if (member->deleted) return std::unexpected(ApiError::unauthorized(messages::kAgentDeleted));
    context.member = std::move(*member);
  }
  const int64_t now = store::now_ms(state.store);
  // The touch is due when there is no last use or it lies more than 60,000 ms back: with now at
  // 100,000, a last use at 40,000 is left alone and one at 39,999 is renewed.
  const auto& last = context.token.last_used_at;
  // Reads must not queue behind every writer: the single write connection is
  // taken only when the once-a-minute touch is due.
  if (!last || *last < now - 60'000) {
    auto conn = TRY(pool::write_conn(state.store));
    (void)agent::touch_token(conn, context.token.id, now);
  }
  return context;
}

void audit(const server::AppState& state, const server::AgentContext& agent,
           std::string_view action, std::string_view target, bool ok, std::string_view note) {
  // Every call takes the write connection, and the row's time is read only after the wait for it.
  auto conn = pool::write_conn(state.store);
  if (!conn) return;
  (void)agent::audit(*conn, agent.token.id, agent.member.id, action, target, ok, note,
                     store::now_ms(state.store));
}

error::ApiResult<std::string> agent_owner_id(const server::AppState& state,
                                             std::string_view token_id) {
  auto conn = TRY(pool::read_conn(state.store));
  // One answer for every failure below; only failing to get the connection keeps its own error.
  const ApiError no_owner = ApiError::bad_request(messages::kNoAgentOwner);
  // An account that redeemed invites at used_at 100 and 200 gets the creator of the second. Tokens
  // with an empty user_id are left out, so they cannot pair with an invite whose used_by is empty
  // too.
  auto statement = sqlite::Statement::prepare(
      conn.conn(),
      "SELECT ai.created_by FROM agent_invite ai JOIN agent_token t ON ai.used_by = t.user_id "
      "WHERE t.id = ?1 AND t.user_id IS NOT NULL AND t.user_id <> '' "
      "ORDER BY ai.used_at DESC LIMIT 1");
  if (!statement) return std::unexpected(no_owner);
  if (!statement->bind(1, token_id)) return std::unexpected(no_owner);
  auto row = statement->step();
  // The first test catches a failed step, the second a query without rows.
  if (!row || !*row) return std::unexpected(no_owner);
  auto owner = statement->get_text(0);
  if (!owner) return std::unexpected(no_owner);
  return std::move(*owner);
}

}  // namespace tamrisk::agent_api
