#include "routes/accounts.h"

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
