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

server::Response set_role(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::RoleBody>(request);
  if (!body) return std::move(body.error());
  auto owner = require_owner(state, request.headers);
  if (!owner) return into_response(owner.error());
  const std::string& role = body->role;
  if (role != "editor" && role != "viewer")
    return into_response(ApiError::bad_request("角色只能是 editor 或 viewer"));
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  const std::string id(request.capture("id"));
  auto account = user_by_id(*conn, id);
  if (!account) return into_response(error::from_store_error(account.error()));
  if (!*account) return into_response(ApiError::not_found("没有这个账号"));
  if ((*account)->is_owner) return into_response(ApiError::bad_request("不能改主人的角色"));
  auto changed = update_user_role(*conn, id, role);
  if (!changed) return into_response(error::from_store_error(changed.error()));
  if (!*changed) return into_response(ApiError::not_found("没有这个账号"));
  std::string out = "{\"ok\":true,\"role\":";
  json::write_string(out, role);
  out += '}';
  return server::json_response(200, std::move(out));
}

}  // namespace tamrisk::auth
