/*
 * Lets the owner see which service credentials are configured, and store or delete one by name.
 * The three inner functions each check for the owner before anything else and return an ApiResult,
 * which the public handlers turn into a response.
 */
#include "routes/secrets.h"

#include <algorithm>
#include <string>

#include "api/account_bodies.h"
#include "domain/validate_text.h"
#include "routes/answer.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "store/keys.h"

namespace tamrisk::routes {

namespace {

ApiResult<json::Value> names(const server::AppState& state, server::Request& request) {
  TRY(auth::require_owner(state, request));
  json::Value allowed = json::Value::array();
  for (std::string_view name : keys::SECRET_NAMES) allowed.push(name);
  json::Value set = json::Value::array();
  // Comes from the in-memory map, so this listing takes no database connection.
  for (auto& name : keys::configured_names(*state.store.secrets)) set.push(std::move(name));
  return json::Value::object().set("allowed", std::move(allowed)).set("set", std::move(set));
}

ApiResult<json::Value> stored(const server::AppState& state, server::Request& request,
                              const api::SecretBody& body) {
  TRY(auth::require_owner(state, request));
  const std::string name(request.capture("name"));
  // Judged before the value, so an unknown name with a blank value is answered as an unknown name.
  if (std::ranges::find(keys::SECRET_NAMES, name) == keys::SECRET_NAMES.end())
    return std::unexpected(ApiError::bad_request(messages::unknown_secret_name(name)));
  // The view points into body, which outlives the call to keys::set. A value of white space alone
  // trims to nothing and is refused, not stored as empty.
  const std::string_view value = domain::trim_white_space(body.value);
  if (value.empty()) return std::unexpected(ApiError::bad_request(messages::kBlankSecret));
  auto conn = TRY(pool::write_conn(state.store));
  TRY(keys::set(conn, state.store, name, value));
  return json::Value::object().set("name", name).set("ok", true);
}

ApiResult<json::Value> removed(const server::AppState& state, server::Request& request) {
  TRY(auth::require_owner(state, request));
  auto conn = TRY(pool::write_conn(state.store));
  // A name without a stored value is no error: the answer then carries ok as false.
  const bool deleted = TRY(keys::delete_secret(conn, state.store, request.capture("name")));
  return json::Value::object().set("ok", deleted);
}

}  // namespace

server::Response list_secrets(const server::AppState& state, server::Request& request) {
  return answer(names(state, request));
}

server::Response put_secret(const server::AppState& state, server::Request& request) {
  return with_body<api::SecretBody>(
      request, [&](const api::SecretBody& body) { return stored(state, request, body); });
}

server::Response delete_secret(const server::AppState& state, server::Request& request) {
  return answer(removed(state, request));
}

}  // namespace tamrisk::routes
