/*
 * Serves the application's join-request calls: a private run_ function does the work and returns
 * JSON or an ApiError, and a public wrapper turns either into a response through answer(). The
 * run_ functions start with signed_in(), and accepting or declining then goes through
 * my_request(), so a request is changed only by its addressee. Checks read on a read connection; a
 * write connection is taken only for the change itself.
 */
#include "routes/join_requests.h"

#include <spdlog/spdlog.h>

#include "api/json_forms.h"
#include "api/json_lists.h"
#include "routes/answer.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "store/join_request.h"
#include "store/mail_reply.h"
#include "store/members.h"

namespace tamrisk::routes {

namespace {

using Answer = ApiResult<json::Value>;

// Tells two failures apart: a lookup that fails passes its own error on through TRY, while a
// lookup that finds nobody becomes a bad request asking the visitor to sign in.
ApiResult<server::SessionUser> signed_in(const server::AppState& state, server::Request& request) {
  std::optional<server::SessionUser> user = TRY(auth::current_user(state, request));
  if (!user) return std::unexpected(ApiError::bad_request(messages::kSignInToContinue));
  return std::move(*user);
}

Answer run_list_join_requests(const server::AppState& state, server::Request& request) {
  server::SessionUser user = TRY(signed_in(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  std::vector<domain::JoinRequest> requests = TRY(join_request::list_pending_for_user(conn, user.id));
  return json::Value::object().set("requests", json_forms::ser_list(requests));
}

Answer run_list_sent_join_requests(const server::AppState& state, server::Request& request) {
  server::SessionUser user = TRY(signed_in(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  std::vector<domain::JoinRequest> requests = TRY(join_request::list_sent_by(conn, user.id));
  // The replies only decorate the list: without them it is still the answer.
  std::vector<domain::MailReply> replies =
      mail_reply::list_recent(conn).value_or(std::vector<domain::MailReply>{});
  return json::Value::object().set(
      "requests", api::join_requests_with_replies_to_json(std::move(requests), std::move(replies)));
}

// The request `id` when it is addressed to the caller.
ApiResult<domain::JoinRequest> my_request(const server::AppState& state, std::string_view id,
                                          const server::SessionUser& user) {
  // This connection ends with the function, so the callers hold none when they ask for the write
  // connection.
  auto conn = TRY(pool::read_conn(state.store));
  std::optional<domain::JoinRequest> found = TRY(join_request::find_by_id(conn, id));
  // An unknown id is not found, and one addressed to someone else is a bad request.
  if (!found)
    return std::unexpected(ApiError::not_found(messages::join_request_not_found(id)));
  if (found->user_id != user.id)
    return std::unexpected(ApiError::bad_request(messages::kNotYourRequest));
  return std::move(*found);
}

Answer run_accept_join_request(const server::AppState& state, server::Request& request) {
  const std::string_view id = request.capture("id");
  server::SessionUser user = TRY(signed_in(state, request));
  domain::JoinRequest join = TRY(my_request(state, id, user));
  // Gives a late caller the reason, naming the status. It was read before the write connection was
  // taken, so it is read again below.
  if (join.status != "pending")
    return std::unexpected(ApiError::bad_request(messages::request_decided(join.status)));
  {
    auto conn = TRY(pool::write_conn(state.store));
    // The second look, the new member and the decision share one transaction, so no other write
    // can come between the look and the decision.
    auto tx = TRY(sqlite::Transaction::begin(conn.conn()));
    // An answer that came in since the check (the public page, a mail reply)
    // has decided the request; this one then writes nothing.
    std::optional<domain::JoinRequest> now = TRY(join_request::find_by_id(conn, id));
    if (now && now->status == "pending") {
      TRY(members::find_or_create_named(conn, user.display_name));
      TRY(join_request::decide(conn, join.id, "accepted"));
    }
    // A TRY that fails above returns before this line, so a member is not kept without the
    // accepted request, nor the other way round.
    TRY(tx.commit());
  }
  spdlog::info("「{}」同意了加入请求 {}", user.display_name, join.id);
  return json::Value::object().set("memberName", user.display_name).set("ok", true);
}

// Creates no member, so a single write does and no transaction is opened.
Answer run_decline_join_request(const server::AppState& state, server::Request& request) {
  server::SessionUser user = TRY(signed_in(state, request));
  domain::JoinRequest join = TRY(my_request(state, request.capture("id"), user));
  {
    auto conn = TRY(pool::write_conn(state.store));
    TRY(join_request::decide(conn, join.id, "declined"));
  }
  spdlog::info("「{}」拒绝了加入请求 {}", user.display_name, join.id);
  return json::Value::object().set("ok", true);
}

}  // namespace

server::Response list_join_requests(const server::AppState& state, server::Request& request) {
  return answer(run_list_join_requests(state, request));
}

server::Response list_sent_join_requests(const server::AppState& state, server::Request& request) {
  return answer(run_list_sent_join_requests(state, request));
}

server::Response accept_join_request(const server::AppState& state, server::Request& request) {
  return answer(run_accept_join_request(state, request));
}

server::Response decline_join_request(const server::AppState& state, server::Request& request) {
  return answer(run_decline_join_request(state, request));
}

}  // namespace tamrisk::routes
