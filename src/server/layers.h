// The layers every answer of the server passes, outermost first: request
// tracing, the JSON charset, the security headers and no-store for pages.
// None changes a request, a status or a body, and none can refuse; the three
// header layers replace whatever value a handler set for their headers.
#pragma once

#include <string>
#include <string_view>

#include "server/router.h"

namespace tamrisk::lib {

// The content security policy, with the map service's script host and domain.
inline constexpr std::string_view kAmapScriptHost = "webapi.amap.com";
inline constexpr std::string_view kAmapDomain = "amap.com";
const std::string& content_security_policy();

// "application/json" without a charset becomes "application/json; charset=utf-8".
void json_charset(server::Response& response);
void security_headers(server::Response& response);
// Whether an answer to this path must not be cached.
bool is_no_store_path(std::string_view path);

server::Response json_charset_layer(server::Request& request, const server::Handler& next);
server::Response security_headers_layer(server::Request& request, const server::Handler& next);
server::Response no_store_pages(server::Request& request, const server::Handler& next);
// Debug-level trace of method, path and version (never headers or query, so
// tokens stay out of the log); server errors at error level.
server::Response trace_requests(server::Request& request, const server::Handler& next);
// The path as the trace writes it: the token or code of an invitation link
// ("/e/", "/r/") or of an invite code ("/api/invites/") is cut to its first
// 12 characters and "…", since the path alone admits whoever holds it.
std::string loggable_path(std::string_view path);

}  // namespace tamrisk::lib
