// The layers every answer of the server passes, outermost first: request
// tracing, the JSON charset, the security headers and no-store for pages.
// None changes a request, a status or a body, and none can refuse; the three
// header layers replace whatever value a handler set for their headers.
//
// Beside them the Host check, which does refuse: see host_allowed.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/router.h"

namespace tamrisk::server {

// The content security policy, with the map service's script host and domain.
inline constexpr std::string_view kAmapScriptHost = "webapi.amap.com";
inline constexpr std::string_view kAmapDomain = "amap.com";
const std::string& content_security_policy();

// Whether an answer to this path must not be cached.
bool is_no_store_path(std::string_view path);

// lib::json_charset and lib::security_headers as layers.
Response json_charset_layer(Request& request, const Handler& next);
Response security_headers_layer(Request& request, const Handler& next);
// Debug-level trace of method, path and version (never headers or query, so
// tokens stay out of the log); server errors at error level.
Response trace_requests(Request& request, const Handler& next);
// The path as the trace writes it: the token or code of an invitation link
// ("/e/", "/r/"), of a share link's page or feed ("/share/", "/share/ics/")
// or of an invite code ("/api/invites/") is cut to its first 12 characters
// and "…", since the path alone admits whoever holds it.
std::string loggable_path(std::string_view path);

// The Host check. A web page whose own DNS name an attacker points at this
// machine (DNS rebinding) would be same-origin with the server in the
// browser's eyes; only Host values the server goes by are answered: an IP
// address literal (with or without a port), "localhost" or a name under
// ".localhost", or one of `names` (this machine's names and those the
// owner listed), compared without regard to case or a final ".". A request
// without a Host header passes: no browser sends one.
bool host_allowed(std::optional<std::string_view> host, const std::vector<std::string>& names);
// 421 with a text that names the host and the setting, for a refused host;
// nothing for an allowed one. `setting` is where the owner lists names.
std::optional<Response> host_refusal(const std::vector<std::string>& names,
                                     std::string_view setting, const Request& request);

// A check of the head as a layer: its refusal answers instead of the layers
// and routes inside. Added with Router::check_before_bodies as well, it also
// refuses before a body is read.
Middleware refusal_layer(Router::HeaderCheck check);

}  // namespace tamrisk::server

// The three header layers under the names of the router's module.
namespace tamrisk::lib {

// "application/json" without a charset becomes "application/json; charset=utf-8".
void json_charset(server::Response& response);
// Sets nosniff, no-referrer, SAMEORIGIN framing and the content security policy.
void security_headers(server::Response& response);
// Answers to the paths of pages and the API get "no-store, must-revalidate".
server::Response no_store_pages(server::Request& request, const server::Handler& next);

}  // namespace tamrisk::lib
