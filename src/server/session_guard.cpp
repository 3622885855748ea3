#include "server/session_guard.h"

#include "api/account_bodies.h"
#include "api/extract.h"
#include "json/writer.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/auth.h"

namespace tamrisk::auth {

using error::ApiError;
using error::into_response;

bool is_public_api_path(std::string_view path) {
  return path.starts_with("/api/auth/") || path.starts_with("/api/agent/") ||
         path.starts_with("/api/book/") || path == "/api/health" || path == "/api/mail/preview";
}

bool is_reading_method(std::string_view method) {
  return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

namespace {

// A failed count is no first run: the session test decides.
bool no_account_yet(const server::AppState& state) {
  auto conn = pool::read_conn(state.store);
  if (!conn) return false;
  auto count = count_users(*conn);
  return count && *count == 0;
}

}  // namespace

std::optional<server::Response> session_refusal(const server::AppState& state,
                                                const server::Request& request) {
  const std::string_view path = request.path.empty() ? std::string_view("/") : request.path;
  if (!path.starts_with("/api/") || is_public_api_path(path)) return std::nullopt;
  if (no_account_yet(state)) return std::nullopt;
  auto user = current_user(state, request.headers);
  if (!user) return into_response(user.error());
  if (!*user) return into_response(ApiError::unauthorized("请先登录"));
  if ((*user)->role == "viewer" && !is_reading_method(request.method))
    return into_response(ApiError::forbidden("你是只读成员，不能修改日程"));
  return std::nullopt;
}

server::Middleware session_middleware(server::AppState state) {
  return [state = std::move(state)](server::Request& request, const server::Handler& next) {
    if (auto refusal = session_refusal(state, request)) return std::move(*refusal);
    return next(request);
  };
}

}  // namespace tamrisk::auth
