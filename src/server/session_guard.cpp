#include "server/session_guard.h"

#include "server/error.h"
#include "server/messages.h"
#include "server/session_user.h"

namespace tamrisk::server {

using error::ApiError;
using error::into_response;

bool is_reading_method(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

std::optional<Response> session_refusal(const AppState& state, Request& request) {
  // A request the router has not matched is held to the strictest rule.
  const Access access = request.route.made() ? request.route.facts->access : Access::Session;
  if (access != Access::Session) return std::nullopt;
  // A failed count is no first run: the session test decides.
  if (auto exists = account_exists(state); exists && !*exists) return std::nullopt;
  auto user = auth::current_user(state, request);
  if (!user) return into_response(user.error());
  if (!*user) return into_response(ApiError::unauthorized(messages::kSignInFirst));
  if ((*user)->role == "viewer" && !is_reading_method(request.method))
    return into_response(ApiError::forbidden(messages::kViewerReadsOnly));
  return std::nullopt;
}

}  // namespace tamrisk::server

namespace tamrisk::auth {

server::Middleware session_middleware(server::AppState state) {
  return [state = std::move(state)](server::Request& request, const server::Handler& next) {
    if (auto refusal = server::session_refusal(state, request)) return std::move(*refusal);
    return next(request);
  };
}

}  // namespace tamrisk::auth
