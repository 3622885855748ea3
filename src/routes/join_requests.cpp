#include "routes/join_requests.h"

#include <spdlog/spdlog.h>

#include "api/json_forms.h"
#include "api/json_lists.h"
#include "routes/answer.h"
#include "server/session_user.h"
#include "store/join_request.h"
#include "store/mail_reply.h"
#include "store/members.h"

namespace tamrisk::routes {

using error::ApiError;
using error::ApiResult;

namespace {

using Answer = ApiResult<json::Value>;

ApiResult<auth::SessionUser> signed_in(const server::AppState& state, const server::Headers& headers) {
  std::optional<auth::SessionUser> user = TRY_API(auth::current_user(state, headers));
  if (!user) return std::unexpected(ApiError::bad_request("先登录"));
  return std::move(*user);
}

Answer run_list_join_requests(const server::AppState& state, const server::Headers& headers) {
  auth::SessionUser user = TRY_API(signed_in(state, headers));
  auto conn = TRY_STORE(pool::read_conn(state.store));
  std::vector<domain::JoinRequest> requests = TRY_STORE(join_request::list_pending_for_user(conn, user.id));
  return json::Value::object().set("requests", json_forms::ser_list(requests));
}

Answer run_list_sent_join_requests(const server::AppState& state, const server::Headers& headers) {
  auth::SessionUser user = TRY_API(signed_in(state, headers));
  auto conn = TRY_STORE(pool::read_conn(state.store));
  std::vector<domain::JoinRequest> requests = TRY_STORE(join_request::list_sent_by(conn, user.id));
  // The replies only decorate the list: without them it is still the answer.
  std::vector<domain::MailReply> replies = mail_reply::list_recent(conn).value_or(std::vector<domain::MailReply>{});
  return json::Value::object().set(
      "requests", join_requests_with_replies_to_json(std::move(requests), std::move(replies)));
}

// The request `id` when it is addressed to the caller.
ApiResult<domain::JoinRequest> my_request(const server::AppState& state, std::string_view id,
                                          const auth::SessionUser& user) {
  auto conn = TRY_STORE(pool::read_conn(state.store));
  std::optional<domain::JoinRequest> request = TRY_STORE(join_request::find_by_id(conn, id));
  if (!request) return std::unexpected(ApiError::not_found("没有这条加入请求：" + std::string(id)));
  if (request->user_id != user.id) return std::unexpected(ApiError::bad_request("这条请求不是发给你的"));
  return std::move(*request);
}

Answer run_accept_join_request(const server::AppState& state, const server::Headers& headers,
                               std::string_view id) {
  auth::SessionUser user = TRY_API(signed_in(state, headers));
  domain::JoinRequest request = TRY_API(my_request(state, id, user));
  if (request.status != "pending")
    return std::unexpected(ApiError::bad_request("这条请求已经处理过了（" + request.status + "）"));
  {
    auto conn = TRY_STORE(pool::write_conn(state.store));
    auto tx = TRY_STORE(sqlite::Transaction::begin(conn.conn()));
    // An answer that came in since the check (the public page, a mail reply)
    // has decided the request; this one then writes nothing.
    std::optional<domain::JoinRequest> now = TRY_STORE(join_request::find_by_id(conn, id));
    if (now && now->status == "pending") {
      TRY_STORE(members::find_or_create_named(conn, user.display_name));
      TRY_STORE(join_request::decide(conn, request.id, "accepted"));
    }
    TRY_STORE(tx.commit());
  }
  spdlog::info("「{}」同意了加入请求 {}", user.display_name, request.id);
  return json::Value::object().set("memberName", user.display_name).set("ok", true);
}

Answer run_decline_join_request(const server::AppState& state, const server::Headers& headers,
                                std::string_view id) {
  auth::SessionUser user = TRY_API(signed_in(state, headers));
  domain::JoinRequest request = TRY_API(my_request(state, id, user));
  {
    auto conn = TRY_STORE(pool::write_conn(state.store));
    TRY_STORE(join_request::decide(conn, request.id, "declined"));
  }
  spdlog::info("「{}」拒绝了加入请求 {}", user.display_name, request.id);
  return json::Value::object().set("ok", true);
}

}  // namespace

server::Response list_join_requests(const server::AppState& state, server::Request& request) {
  return answer_json(run_list_join_requests(state, request.headers));
}

server::Response list_sent_join_requests(const server::AppState& state, server::Request& request) {
  return answer_json(run_list_sent_join_requests(state, request.headers));
}

server::Response accept_join_request(const server::AppState& state, server::Request& request) {
  return answer_json(run_accept_join_request(state, request.headers, request.capture("id")));
}

server::Response decline_join_request(const server::AppState& state, server::Request& request) {
  return answer_json(run_decline_join_request(state, request.headers, request.capture("id")));
}

}  // namespace tamrisk::routes
