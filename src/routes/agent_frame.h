// The frame every agent route runs around its own work: the caller found from
// its bearer token, its scopes checked, one hit counted against the token's
// read or write limit, and one audit row written after the work is done.
// Which of these a route takes, its refusal texts and its audit actions are
// its row's frame in the route table (server::AgentFrame); framed_agent runs
// the steps before the work, record writes the rows after it.
//
// The store has a single write connection and the audit row needs it, so a
// handler holds the writer only through WriteHold and lets go of it before it
// audits; taking the writer twice on one thread would wait out the pool's
// 30 s and then lose the row, which debug builds catch with an assertion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/agent_auth.h"
#include "server/agent_scope.h"
#include "server/app_state.h"
#include "server/http.h"
#include "server/api_error.h"
#include "store/pool.h"

namespace tamrisk::agent_api {

using error::ApiError;
using error::ApiResult;

// The store's single write connection, held for one scope of a handler.
class WriteHold {
 public:
  static ApiResult<WriteHold> take(const server::AppState& state);
  WriteHold(WriteHold&& other) noexcept;
  WriteHold& operator=(WriteHold&&) = delete;
  ~WriteHold();

  pool::PooledConn& conn() { return *conn_; }
  // Gives the connection back before the end of the scope.
  void release();
  // True while this thread holds the writer through a WriteHold.
  static bool held_here();

 private:
  explicit WriteHold(pool::PooledConn conn);
  std::optional<pool::PooledConn> conn_;
};

// The caller of the request's agent route, once its frame's steps before
// the work have passed: the token, the scopes, the counter. A refusal of the
// counter that the frame audits leaves its row first, not ok, its target
// the path's id ("-" on a path without one). Call it with the writer not
// held, before any other step that answers.
ApiResult<AgentContext> framed_agent(const server::AppState& state, const server::Request& request);

// The audit row of a finished step under the route's own action, or under
// the one at `action` of its frame for a route whose rows have two; never
// fails the request.
void record(const server::AppState& state, const server::Request& request, const AgentContext& agent,
            std::string_view target, bool ok, std::string_view note, size_t action = 0);

// The agent's own account as a viewer of private tasks (none for a token
// made by the owner).
inline const std::optional<std::string>& viewer_of(const AgentContext& agent) {
  return agent.token.user_id;
}

}  // namespace tamrisk::agent_api
