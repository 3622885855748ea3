// The session guard: the innermost layer, around routes and web folder alike.
// Only paths under "/api/" are guarded, except the public ones (prefixes
// "/api/auth/", "/api/agent/", "/api/book/"; exactly "/api/health" and
// "/api/mail/preview"). While no account exists everything passes. Otherwise
// a request needs a valid session (401 "请先登录"), and a viewer may only read
// (403 "你是只读成员，不能修改日程" for anything but GET, HEAD, OPTIONS).
//
// The guard sees the raw path, exactly as the router does: "..", "//" and
// percent escapes are never resolved first, so "/api/agent/../x" is under
// "/api/agent/" for both and cannot reach a guarded route.
#pragma once

#include <optional>
#include <string_view>

#include "server/app_state.h"
#include "server/router.h"

namespace tamrisk::auth {

bool is_public_api_path(std::string_view path);
bool is_reading_method(std::string_view method);

server::Middleware session_middleware(server::AppState state);
// The guard's answer to a request it stops, or nothing when it passes; it
// needs only the method, path and headers, so it can run before a body is read.
std::optional<server::Response> session_refusal(const server::AppState& state,
                                                const server::Request& request);

}  // namespace tamrisk::auth
