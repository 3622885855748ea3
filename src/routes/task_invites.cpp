/*
 * Lists, revokes and answers task invitations for people using the application. The exported
 * handlers pass path captures to a run_ function, whose result or error becomes the response.
 * Routes under a task first check that the caller may see that task; the routes for one's own
 * invitations need a signed-in user and look up by that user's id. A status leaves "pending" only
 * inside a grouped write that has just read it again, so a decided invitation is not decided
 * twice.
 */
#include "routes/task_invites.h"

#include <algorithm>

#include "api/json_lists.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/grouped_write.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "services/invitations.h"
#include "store/task_invite.h"

namespace tamrisk::routes {

namespace {

using Answer = ApiResult<json::Value>;

// The colour of a member made by accepting in the application; the answer
// pages pick theirs from the palette instead.
constexpr std::string_view kInAppMemberColour = "#2383E2";

json::Value answered(std::string_view status) {
  return json::Value::object().set("ok", true).set("status", status);
}

// Keeps two cases apart: a failed lookup passes its own error on, while a lookup that finds nobody
// becomes unauthorized.
ApiResult<server::SessionUser> signed_in(const server::AppState& state, server::Request& request) {
  std::optional<server::SessionUser> user = TRY(auth::current_user(state, request));
  if (!user) return std::unexpected(ApiError::unauthorized(messages::kSignInToContinue));
  return std::move(*user);
}

Answer run_list_task_invites(const server::AppState& state, server::Request& request,
                             std::string_view task_id) {
  // Called for its check alone: the loaded task is dropped, and an error ends the request before
  // an invitation is read.
  TRY(load_visible_task(state, request, task_id));
  auto conn = TRY(pool::read_conn(state.store));
  std::vector<domain::TaskInvite> invites = TRY(task_invite::list_for_task(conn, task_id));
  return json::Value::object().set("invites", api::invites_with_replies_to_json(std::move(invites), conn));
}

Answer run_revoke_task_invite(const server::AppState& state, server::Request& request,
                              std::string_view task_id, std::string_view invite_id) {
  TRY(load_visible_task(state, request, task_id));
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> Answer {
    // Searching within the task's own invitations ties the two ids together: an invitation of
    // another task is not found here, even though its id exists. Without that, seeing one task
    // would be enough to revoke invitations of others.
    std::vector<domain::TaskInvite> invites = TRY(task_invite::list_for_task(conn, task_id));
    auto invite = std::ranges::find(invites, invite_id, &domain::TaskInvite::id);
    if (invite == invites.end()) return std::unexpected(ApiError::not_found(messages::kNoSuchInvitation));
    // Revoking twice is an error the second time, unlike answering, where a decided invitation is
    // reported with its status.
    if (invite->status != "pending")
      return std::unexpected(ApiError::bad_request(messages::kInvitationAnswered));
    TRY(task_invite::decide(conn, invite->id, "revoked"));
    return answered("revoked");
  });
}

Answer run_list_my_task_invites(const server::AppState& state, server::Request& request) {
  server::SessionUser user = TRY(signed_in(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  std::vector<domain::PendingTaskInvite> invites =
      TRY(task_invite::list_pending_for_user(conn, user.id));
  return json::Value::object().set("invites", api::pending_invites_to_json(std::move(invites)));
}

// The lookup takes both ids, and no match gives one and the same not-found answer, so the caller
// does not learn whether the invitation exists for someone else.
ApiResult<domain::TaskInvite> my_invite(pool::PooledConn& conn, std::string_view id,
                                        std::string_view user_id) {
  std::optional<domain::TaskInvite> invite = TRY(task_invite::find_for_user(conn, id, user_id));
  if (!invite) return std::unexpected(ApiError::not_found(messages::kNoSuchInvitation));
  return std::move(*invite);
}

// Checks twice: a cheap read first, so that an invitation already decided costs no write, then
// again inside the write, where the decision counts.
Answer run_answer_my_task_invite(const server::AppState& state, server::Request& request) {
  const std::string_view id = request.capture("id");
  const bool accept = request.capture("act") == "accept";
  server::SessionUser user = TRY(signed_in(state, request));
  {
    // The block ends the read connection's use before the write begins, so the request does not
    // hold one while waiting for the other.
    auto conn = TRY(pool::read_conn(state.store));
    domain::TaskInvite invite = TRY(my_invite(conn, id, user.id));
    // Answers with the stored status, not the requested one: declining an invitation accepted
    // earlier returns ok with "accepted" and changes nothing.
    if (invite.status != "pending") return answered(invite.status);
  }
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> Answer {
    // Decided again where it is written: of two answers that raced past the
    // check above, the second changes nothing and tells how the first ended.
    domain::TaskInvite invite = TRY(my_invite(conn, id, user.id));
    if (invite.status != "pending") return answered(invite.status);
    if (accept) {
      // Accepting needs more than a new status, so it goes through the invitations service, which
      // gets the name and colour for the member; declining just records the decision.
      TRY(invitations::accept_task_invite(conn, invite, user.display_name, kInAppMemberColour));
    } else {
      TRY(task_invite::decide(conn, invite.id, "declined"));
    }
    return answered(accept ? "accepted" : "declined");
  });
}

}  // namespace

server::Response list_task_invites(const server::AppState& state, server::Request& request) {
  return answer(run_list_task_invites(state, request, request.capture("id")));
}

// The capture names must match those in the route's pattern, "id" for the task and "inviteId" for
// the invitation.
server::Response revoke_task_invite(const server::AppState& state, server::Request& request) {
  return answer(
      run_revoke_task_invite(state, request, request.capture("id"), request.capture("inviteId")));
}

server::Response list_my_task_invites(const server::AppState& state, server::Request& request) {
  return answer(run_list_my_task_invites(state, request));
}

server::Response answer_my_task_invite(const server::AppState& state, server::Request& request) {
  return answer(run_answer_my_task_invite(state, request));
}

}  // namespace tamrisk::routes
