/*
 * Reads and extends a task's message thread for a signed-in user. Both paths settle who the user
 * is first, then check on the connection they go on to use that this user may see the task, and
 * only then touch the thread. Posting does its check, validation and insert inside one grouped
 * write.
 */
#include "routes/task_session.h"

#include "api/json_forms.h"
#include "api/task_bodies.h"
#include "domain/validate_text.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/grouped_write.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "store/session.h"

namespace tamrisk::routes {

namespace {

// The handlers insist on a user even while the guard lets everyone through
// (no account yet): a message must name its writer.
ApiResult<server::SessionUser> session_writer(const server::AppState& state, server::Request& request) {
  auto user = TRY(auth::current_user(state, request));
  if (!user) return std::unexpected(ApiError::unauthorized(messages::kSignInToContinue));
  return std::move(*user);
}

ApiResult<json::Value> list(const server::AppState& state, server::Request& request) {
  const std::string_view task_id = request.capture("id");
  const server::SessionUser user = TRY(session_writer(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  // Comes before the read, so a user who may not see the task gets the error and no messages.
  TRY(load_visible_task(conn, task_id, user.id));
  // Inside the answer object each message is a value, its keys sorted.
  auto messages = TRY(session::list_for_task(conn, task_id));
  return json::Value::object().set("messages", json_forms::ser_list(messages));
}

ApiResult<domain::TaskSession> post(const server::AppState& state, server::Request& request,
                                    const api::SessionInput& input) {
  const std::string_view task_id = request.capture("id");
  const server::SessionUser user = TRY(session_writer(state, request));
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> ApiResult<domain::TaskSession> {
    // Checked inside the write, so the task's visibility is judged when the message is stored and
    // not when the request arrived.
    TRY(load_visible_task(conn, task_id, user.id));
    // The trimmed text is what gets checked and stored: a message of spaces alone counts as empty,
    // and surrounding white space does not use up the limit.
    std::string_view body = domain::trim_white_space(input.body);
    if (body.empty()) return std::unexpected(ApiError::bad_request(messages::kEmptyMessage));
    // Counts Unicode scalars, not bytes: 8000 characters of three bytes each (24000 bytes) pass,
    // and 8001 of one byte are refused.
    if (domain::count_scalars(body) > kMaxSessionMessageChars)
      return std::unexpected(ApiError::bad_request(messages::kMessageTooLong));
    return session::insert(conn, task_id, "human", user.display_name, body);
  });
}

}  // namespace

server::Response list_task_session(const server::AppState& state, server::Request& request) {
  return answer(list(state, request));
}

server::Response post_task_session(const server::AppState& state, server::Request& request) {
  return with_body<api::SessionInput>(
      request, [&](const api::SessionInput& body) { return post(state, request, body); });
}

}  // namespace tamrisk::routes
