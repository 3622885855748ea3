/*
 * Runs the common steps around an agent route's own work and keeps a per-thread count of how often
 * the writer is held here. framed_agent finds the route's frame, then authenticates, checks scopes
 * and counts the hit, stopping at the first refusal. record looks up the same frame after the work
 * and asserts that the count is zero. WriteHold and its Marker are what move that count.
 */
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

WriteHold::Marker::Marker() { ++write_holds_on_thread; }
WriteHold::Marker::~Marker() { --write_holds_on_thread; }

// Moving an optional leaves the source engaged, so without the reset both holds would lower the
// count for one connection.
WriteHold::WriteHold(WriteHold&& other) noexcept : conn_(std::move(other.conn_)) {
  // The moved-from hold no longer counts; the count stays with the connection.
  other.conn_.reset();
}

WriteHold::~WriteHold() { release(); }

// A second call finds conn_ empty and returns, so an early release followed by the destructor
// lowers the count once.
void WriteHold::release() {
  if (!conn_) return;
  conn_.reset();
  --write_holds_on_thread;
}

bool WriteHold::held_here() { return write_holds_on_thread > 0; }

namespace {

constexpr std::string_view kOverLimitNote = "超过每分钟写上限";

const server::AgentFrame* frame_of(const server::Request& request) {
  return request.route.made() ? request.route.facts->agent_frame : nullptr;
}

// An empty either_refusal means each scope is required and the first missing one refuses.
// Otherwise one scope of the list is enough, and the frame's own text is the refusal.
ApiResult<void> check_scopes(const server::AgentFrame& frame, const domain::AgentToken& token) {
  if (frame.either_refusal.empty()) {
    for (std::string_view scope : frame.scopes) TRY(require_scope(token, scope));
    return {};
  }
  for (std::string_view scope : frame.scopes)
    if (has_scope(token, scope)) return {};
  return std::unexpected(ApiError::forbidden(std::string(frame.either_refusal)));
}

bool within_limit(server::AgentCounter counter, const server::AgentContext& agent, const domain::Clock& clock) {
  switch (counter) {
    case server::AgentCounter::None: return true;
    case server::AgentCounter::Read: return read_rate_ok(agent.token.id, clock);
    case server::AgentCounter::Write: return write_rate_ok(agent.token.id, clock);
  }
  return true;
}

}  // namespace

ApiResult<server::AgentContext> framed_agent(const server::AppState& state, const server::Request& request) {
  const server::AgentFrame* frame = frame_of(request);
  assert(frame && "an agent handler on a route without a frame");
  if (!frame) return std::unexpected(ApiError::internal(messages::kRouteWithoutFrame));
  server::AgentContext agent = TRY(authenticate_agent(state, request.headers));
  // Scopes come before the counter, so a call refused for its scopes uses up none of the token's
  // limit.
  TRY(check_scopes(*frame, agent.token));
  if (within_limit(frame->counter, agent, state.store.clock)) return agent;
  if (frame->audits_refusal) {
    const std::string_view id = request.capture("id");
    record(state, request, agent, id.empty() ? "-" : id, false, kOverLimitNote);
  }
  return std::unexpected(ApiError::too_many_requests(std::string(frame->over_limit)));
}

void record(const server::AppState& state, const server::Request& request, const server::AgentContext& agent,
            std::string_view target, bool ok, std::string_view note, size_t action) {
  assert(!WriteHold::held_here() && "audit while holding the write connection");
  const server::AgentFrame* frame = frame_of(request);
  assert(frame && action < frame->audit.size() && "an audit row the route's frame does not name");
  // Where asserts are compiled out, an unnamed action writes no row instead of reading past the
  // end of the list.
  if (!frame || action >= frame->audit.size()) return;
  audit(state, agent, frame->audit[action], target, ok, note);
}

}  // namespace tamrisk::agent_api
