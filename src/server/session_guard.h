// The session guard: the innermost layer, around routes and web folder alike.
// Who may call comes from the request's route (server/route_facts.h): a
// public or agent route passes, as does every path that the rule for paths
// no route matches leaves open (see routes/route_table.h). While no account
// exists everything passes. Otherwise a request needs a valid session (401
// "请先登录"), and a viewer may only read (403 "你是只读成员，不能修改日程" for
// anything but GET, HEAD, OPTIONS).
//
// The caller the guard finds stays on the request (Request::caller), so a
// handler reads it from there instead of looking the session up again; the
// account count is asked only until the first account exists (AppState).
#pragma once

#include <optional>
#include <string_view>

#include "server/app_state.h"
#include "server/router.h"

namespace tamrisk::server {

bool is_reading_method(std::string_view method);

// The guard's answer to a request it stops, or nothing when it passes; it
// needs only the method, route and headers, so it can run before a body is read.
std::optional<Response> session_refusal(const AppState& state, Request& request);

}  // namespace tamrisk::server

namespace tamrisk::auth {

// The session guard as a layer: session_refusal's answer, or the next handler's.
server::Middleware session_middleware(server::AppState state);

}  // namespace tamrisk::auth
