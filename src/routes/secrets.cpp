#include "routes/secrets.h"

#include <algorithm>
#include <string>

#include "api/account_bodies.h"
#include "domain/validate_text.h"
#include "json/writer.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/keys.h"

namespace tamrisk::routes {

using error::ApiError;
using error::from_store_error;
using error::into_response;

server::Response list_secrets(const server::AppState& state, server::Request& request) {
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  json::Value allowed = json::Value::array();
  for (std::string_view name : keys::SECRET_NAMES) allowed.push(name);
  json::Value set = json::Value::array();
  for (auto& name : keys::configured_names(*state.store.secrets)) set.push(std::move(name));
  json::Value answer = json::Value::object();
  answer.set("allowed", std::move(allowed));
  answer.set("set", std::move(set));
  return server::json_response(200, json::to_text(answer));
}

server::Response put_secret(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::SecretBody>(request);
  if (!body) return std::move(body.error());
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  const std::string name(request.capture("name"));
  if (std::ranges::find(keys::SECRET_NAMES, name) == keys::SECRET_NAMES.end())
    return into_response(ApiError::bad_request("不认识的密钥名：" + name));
  const std::string_view value = domain::trim_white_space(body->value);
  if (value.empty()) return into_response(ApiError::bad_request("值不能为空"));
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  if (auto stored = keys::set(*conn, state.store, name, value); !stored)
    return into_response(from_store_error(stored.error()));
  json::Value answer = json::Value::object();
  answer.set("name", name);
  answer.set("ok", true);
  return server::json_response(200, json::to_text(answer));
}

server::Response delete_secret(const server::AppState& state, server::Request& request) {
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto deleted = keys::delete_secret(*conn, state.store, request.capture("name"));
  if (!deleted) return into_response(from_store_error(deleted.error()));
  json::Value answer = json::Value::object();
  answer.set("ok", *deleted);
  return server::json_response(200, json::to_text(answer));
}

}  // namespace tamrisk::routes
