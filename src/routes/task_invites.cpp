#include "routes/task_invites.h"

#include <algorithm>

#include "api/json_lists.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/pages.h"
#include "server/session_user.h"
#include "store/task_invite.h"

namespace tamrisk::routes {

using error::ApiError;
using error::ApiResult;

namespace {

using Answer = ApiResult<json::Value>;

// The colour of a member made by accepting in the application; the answer
// pages pick theirs from the palette instead.
constexpr std::string_view kInAppMemberColour = "#2383E2";

json::Value answered(std::string_view status) {
  return json::Value::object().set("ok", true).set("status", status);
}

ApiResult<auth::SessionUser> signed_in(const server::AppState& state, const server::Headers& headers) {
  std::optional<auth::SessionUser> user = TRY_API(auth::current_user(state, headers));
  if (!user) return std::unexpected(ApiError::unauthorized("先登录"));
  return std::move(*user);
}

Answer run_list_task_invites(const server::AppState& state, const server::Headers& headers,
                             std::string_view task_id) {
  TRY_API(load_visible_task(state, headers, task_id));
  auto conn = TRY_STORE(pool::read_conn(state.store));
  std::vector<domain::TaskInvite> invites = TRY_STORE(task_invite::list_for_task(conn, task_id));
  return json::Value::object().set("invites", invites_with_replies_to_json(std::move(invites), conn));
}

Answer run_revoke_task_invite(const server::AppState& state, const server::Headers& headers,
                              std::string_view task_id, std::string_view invite_id) {
  TRY_API(load_visible_task(state, headers, task_id));
  auto conn = TRY_STORE(pool::write_conn(state.store));
  std::vector<domain::TaskInvite> invites = TRY_STORE(task_invite::list_for_task(conn, task_id));
  auto invite = std::ranges::find(invites, invite_id, &domain::TaskInvite::id);
  if (invite == invites.end()) return std::unexpected(ApiError::not_found("没有这条邀请"));
  if (invite->status != "pending")
    return std::unexpected(ApiError::bad_request("对方已经答复了，撤回不了"));
  TRY_STORE(task_invite::decide(conn, invite->id, "revoked"));
  return answered("revoked");
}

Answer run_list_my_task_invites(const server::AppState& state, const server::Headers& headers) {
  auth::SessionUser user = TRY_API(signed_in(state, headers));
  auto conn = TRY_STORE(pool::read_conn(state.store));
  std::vector<domain::PendingTaskInvite> invites =
      TRY_STORE(task_invite::list_pending_for_user(conn, user.id));
  return json::Value::object().set("invites", pending_invites_to_json(std::move(invites)));
}

ApiResult<domain::TaskInvite> my_invite(pool::PooledConn& conn, std::string_view id,
                                        std::string_view user_id) {
  std::optional<domain::TaskInvite> invite = TRY_STORE(task_invite::find_for_user(conn, id, user_id));
  if (!invite) return std::unexpected(ApiError::not_found("没有这条邀请"));
  return std::move(*invite);
}

Answer run_answer_my_task_invite(const server::AppState& state, const server::Headers& headers,
                                 std::string_view id, std::string_view act) {
  const bool accept = act == "accept";
  auth::SessionUser user = TRY_API(signed_in(state, headers));
  {
    auto conn = TRY_STORE(pool::read_conn(state.store));
    domain::TaskInvite invite = TRY_API(my_invite(conn, id, user.id));
    if (invite.status != "pending") return answered(invite.status);
  }
  auto conn = TRY_STORE(pool::write_conn(state.store));
  auto tx = TRY_STORE(sqlite::Transaction::begin(conn.conn()));
  // Decided again where it is written: of two answers that raced past the
  // check above, the second changes nothing and tells how the first ended.
  domain::TaskInvite invite = TRY_API(my_invite(conn, id, user.id));
  if (invite.status != "pending") return answered(invite.status);
  if (accept) {
    TRY_STORE(accept_task_invite(conn, invite, user.display_name, kInAppMemberColour));
  } else {
    TRY_STORE(task_invite::decide(conn, invite.id, "declined"));
  }
  TRY_STORE(tx.commit());
  return answered(accept ? "accepted" : "declined");
}

}  // namespace

server::Response list_task_invites(const server::AppState& state, server::Request& request) {
  return answer_json(run_list_task_invites(state, request.headers, request.capture("id")));
}

server::Response revoke_task_invite(const server::AppState& state, server::Request& request) {
  return answer_json(
      run_revoke_task_invite(state, request.headers, request.capture("id"), request.capture("inviteId")));
}

server::Response list_my_task_invites(const server::AppState& state, server::Request& request) {
  return answer_json(run_list_my_task_invites(state, request.headers));
}

server::Response answer_my_task_invite(const server::AppState& state, server::Request& request) {
  return answer_json(
      run_answer_my_task_invite(state, request.headers, request.capture("id"), request.capture("act")));
}

}  // namespace tamrisk::routes
