// The signed-in user of a request and the account rules every account form
// applies. The session token comes from "Authorization: Bearer <token>" (the
// value visible ASCII or tabs only, the scheme exactly "Bearer "); the look-up
// runs on a read connection, and only an expired session's removal takes the
// write connection. What a look-up found answers the same token again while
// the store commits nothing, for a tenth of a second at most
// (AppState::sessions, server/session_cache.h).
// Store failures are answered as errors, never read as "no user".
//
// A request's session is looked up once: the first look-up (the session
// guard's, or a handler's on a path the guard lets through) stays on the
// request, and every later one answers it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/account.h"
#include "server/app_state.h"
#include "server/http.h"
#include "server/api_error.h"

namespace tamrisk::server {

using SessionUser = domain::User;

// Whether the workspace has an account: counted until the first one exists,
// remembered from then on (AppState::account_seen).
store::Result<bool> account_exists(const AppState& state);

}  // namespace tamrisk::server

// The account module's request-side names, declared on the server's floor.
namespace tamrisk::auth {

// The token of "Authorization: Bearer <token>", trimmed; none without one.
std::optional<std::string> bearer_token(const server::Headers& headers);

// The request's signed-in user (looked up once, then kept on the request), or none.
error::ApiResult<std::optional<server::SessionUser>> current_user(const server::AppState& state,
                                                          server::Request& request);
// The signed-in user's id, or none.
error::ApiResult<std::optional<std::string>> current_user_id(const server::AppState& state,
                                                             server::Request& request);
// Unauthorized "请先登录" without a user.
error::ApiResult<server::SessionUser> require_user(const server::AppState& state, server::Request& request);
// As require_user; Forbidden "只有工作区的主人能做这件事" unless the owner flag is set.
error::ApiResult<server::SessionUser> require_owner(const server::AppState& state, server::Request& request);

// Trimmed, with "@", no white space inside, at least 5 bytes; otherwise
// BadRequest "邮箱看起来不对：<trimmed>".
std::expected<void, error::ApiError> check_email(std::string_view email);
// At least 8 characters (not bytes), untrimmed: BadRequest "密码至少 8 位".
std::expected<void, error::ApiError> check_password(std::string_view password);

}  // namespace tamrisk::auth
