// The frame every agent route runs around its own work: the caller found from
// its bearer token, its scopes checked, one hit counted against the token's
// read or write limit, and one audit row written after the work is done.
// Which of these a route takes, its refusal texts and its audit actions are
// its row's frame in the route table (server::AgentFrame); framed_agent runs
// the steps before the work, record writes the rows after it.
//
// The store has a single write connection and the audit row needs it, so a
// handler writes only through write_in_group (or holds the writer through
// WriteHold) and audits after it returns: an audit inside a write would wait
// for the write it is part of, and lose its row, which debug builds catch
// with an assertion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "server/agent_auth.h"
#include "server/agent_scope.h"
#include "server/app_state.h"
#include "server/http.h"
#include "server/api_error.h"
#include "server/grouped_write.h"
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
  // True while this thread holds the writer through a WriteHold, or runs
  // the work of a write_in_group.
  static bool held_here();

  // Counts the writer as held on this thread for its life.
  class Marker {
   public:
    Marker();
    ~Marker();
    Marker(const Marker&) = delete;
    Marker& operator=(const Marker&) = delete;
  };

 private:
  explicit WriteHold(pool::PooledConn conn);
  std::optional<pool::PooledConn> conn_;
};

// The caller of the request's agent route, once its frame's steps before
// the work have passed: the token, the scopes, the counter. A refusal of the
// counter that the frame audits leaves its row first, not ok, its target
// the path's id ("-" on a path without one). Call it with the writer not
// held, before any other step that answers.
ApiResult<server::AgentContext> framed_agent(const server::AppState& state, const server::Request& request);

// A handler's write as one write of a group on the single writer
// (server::grouped_write). The work runs on the thread that leads the group,
// which counts as holding the writer meanwhile.
template <class Work>
auto write_in_group(const server::AppState& state, Work&& work)
    -> std::invoke_result_t<Work&, pool::PooledConn&> {
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) {
    const WriteHold::Marker held;
    return work(conn);
  });
}

// The audit row of a finished step under the route's own action, or under
// the one at `action` of its frame for a route whose rows have two; never
// fails the request.
void record(const server::AppState& state, const server::Request& request, const server::AgentContext& agent,
            std::string_view target, bool ok, std::string_view note, size_t action = 0);

// The agent's own account as a viewer of private tasks (none for a token
// made by the owner).
inline const std::optional<std::string>& viewer_of(const server::AgentContext& agent) {
  return agent.token.user_id;
}

}  // namespace tamrisk::agent_api
