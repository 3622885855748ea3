#include "routes/agent_frame.h"

#include <cassert>

#include "server/messages.h"
#include "server/rate_limit.h"

namespace tamrisk::agent_api {

namespace {
thread_local int write_holds_on_thread = 0;
}

ApiResult<WriteHold> WriteHold::take(const server::AppState& state) {
  assert(write_holds_on_thread == 0 && "the write connection is already held on this thread");
  return WriteHold(TRY(pool::write_conn(state.store)));
}

WriteHold::WriteHold(pool::PooledConn conn) : conn_(std::move(conn)) { ++write_holds_on_thread; }

WriteHold::WriteHold(WriteHold&& other) noexcept : conn_(std::move(other.conn_)) {
  // The moved-from hold no longer counts; the count stays with the connection.
  other.conn_.reset();
}

WriteHold::~WriteHold() { release(); }

void WriteHold::release() {
  if (!conn_) return;
  conn_.reset();
  --write_holds_on_thread;
}

bool WriteHold::held_here() { return write_holds_on_thread > 0; }

void record(const server::AppState& state, const AgentContext& agent, std::string_view action,
            std::string_view target, bool ok, std::string_view note) {
  assert(!WriteHold::held_here() && "audit while holding the write connection");
  audit(state, agent, action, target, ok, note);
}

ApiResult<AgentContext> reading_agent(const server::AppState& state, const server::Request& request,
                                      std::string_view scope) {
  AgentContext agent = TRY(authenticate_agent(state, request.headers));
  TRY(require_scope(agent.token, scope));
  if (!read_rate_ok(agent.token.id, state.store.clock))
    return std::unexpected(ApiError::too_many_requests(messages::kReadTooFast));
  return agent;
}

std::expected<void, ApiError> within_write_limit(const server::AppState& state, const AgentContext& agent) {
  if (write_rate_ok(agent.token.id, state.store.clock)) return {};
  return std::unexpected(ApiError::too_many_requests(messages::kWriteTooFast));
}

}  // namespace tamrisk::agent_api
