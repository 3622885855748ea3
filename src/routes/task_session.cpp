#include "routes/task_session.h"

#include "api/json_forms.h"
#include "api/task_bodies.h"
#include "domain/validate_text.h"
#include "json/record.h"
#include "json/writer.h"
#include "routes/tasks_steps.h"
#include "routes/visibility.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/session.h"

namespace tamrisk::routes {

using error::ApiError;
using error::ApiResult;

namespace {

// The handlers insist on a user even while the guard lets everyone through
// (no account yet): a message must name its writer.
ApiResult<auth::SessionUser> session_writer(const server::AppState& state,
                                            const server::Headers& headers) {
  auto user = TRY(auth::current_user(state, headers));
  if (!user) return std::unexpected(ApiError::unauthorized("先登录"));
  return std::move(*user);
}

ApiResult<std::string> list_json(const server::AppState& state, const server::Headers& headers,
                                 std::string_view task_id) {
  TRY(session_writer(state, headers));
  TRY(load_visible_task(state, headers, task_id));
  auto conn = TRY(from_store(pool::read_conn(state.store)));
  auto messages = TRY(from_store(session::list_for_task(conn, task_id)));
  // Inside the answer object each message is a value, its keys sorted.
  return json::to_text(json::Value::object().set("messages", json_forms::ser_list(messages)));
}

ApiResult<std::string> post_json(const server::AppState& state, const server::Headers& headers,
                                 std::string_view task_id, const api::SessionInput& input) {
  const auth::SessionUser user = TRY(session_writer(state, headers));
  TRY(load_visible_task(state, headers, task_id));
  std::string_view body = domain::trim_white_space(input.body);
  if (body.empty()) return std::unexpected(ApiError::bad_request("说点什么再发"));
  if (domain::count_scalars(body) > kMaxSessionMessageChars)
    return std::unexpected(ApiError::bad_request("这条太长了（上限 8000 字）"));
  auto conn = TRY(from_store(pool::write_conn(state.store)));
  auto message =
      TRY(from_store(session::insert(conn, task_id, "human", user.display_name, body)));
  return json::encode_text(message);
}

}  // namespace

server::Response list_task_session(const server::AppState& state, server::Request& request) {
  return json_answer(list_json(state, request.headers, request.capture("id")));
}

server::Response post_task_session(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::SessionInput>(request);
  if (!body) return std::move(body.error());
  return json_answer(post_json(state, request.headers, request.capture("id"), *body));
}

}  // namespace tamrisk::routes
