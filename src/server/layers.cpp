/*
 * Wraps handlers in layers that work on the answer on its way out, and decides which Host values
 * are answered. A layer gets the request and `next`, which runs everything inside it: the header
 * layers let it finish and then overwrite fields of the Response, while refusal_layer can answer
 * without calling it. host_refusal turns the verdict of host_allowed into a ready answer, or
 * nothing when the request may go on.
 */
#include "server/layers.h"

#include <arpa/inet.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "domain/ascii.h"
#include "server/error.h"
#include "server/reason_phrase.h"

namespace tamrisk::server {

const std::string& content_security_policy() {
  // Built on the first call, by one thread even if several arrive together, and handed out by
  // reference from then on.
  static const std::string policy = [] {
    const std::string host = "https://" + std::string(kAmapScriptHost);
    const std::string wildcard = "https://*." + std::string(kAmapDomain);
    const std::string directives[] = {
        "default-src 'self' http: https: data: blob:",
        "script-src 'self' 'unsafe-inline' 'unsafe-eval' " + host + " " + wildcard,
        "style-src 'self' 'unsafe-inline' " + wildcard,
        "img-src 'self' data: blob: http: https:",
        "font-src 'self' data: http: https:",
        "connect-src 'self' http: https: ws: wss:",
        "frame-src 'self' https:",
        "worker-src 'self' blob:",
        "object-src 'none'",
        "base-uri 'self'",
        "frame-ancestors 'self'",
    };
    std::string out;
    for (const auto& d : directives) {
      // The separator goes before every directive but the first, so none trails at the end.
      if (!out.empty()) out += "; ";
      out += d;
    }
    return out;
  }();
  return policy;
}

bool is_no_store_path(std::string_view path) {
  if (path.empty() || path == "/") return true;
  if (path.ends_with(".html")) return true;
  // Only the last segment counts: "/assets/app.js" has a dot there and is left alone, while
  // "/v1.2/users" is no-store. A path ending in "/" leaves an empty segment, which has no dot and
  // so is no-store too.
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.find('.') == std::string_view::npos;
}

}  // namespace tamrisk::server

namespace tamrisk::lib {

using server::Handler;
using server::Request;
using server::Response;

void json_charset(Response& response) {
  auto value = response.headers.get("content-type");
  if (!value) return;
  // A value holding a control byte other than tab, or any byte above 126, is left as the handler
  // set it.
  for (unsigned char c : *value)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return;
  if (!value->starts_with("application/json")) return;
  if (value->find("charset") != std::string_view::npos) return;
  response.headers.set("content-type", "application/json; charset=utf-8");
}

void security_headers(Response& response) {
  response.headers.set("x-content-type-options", "nosniff");
  response.headers.set("referrer-policy", "no-referrer");
  response.headers.set("x-frame-options", "SAMEORIGIN");
  response.headers.set("content-security-policy", server::content_security_policy());
}

Response no_store_pages(Request& request, const Handler& next) {
  // Decided before `next` runs, because the handlers inside get the request by mutable reference
  // and could change its path.
  const bool no_store = server::is_no_store_path(request.path);
  Response response = next(request);
  if (no_store) response.headers.set("cache-control", "no-store, must-revalidate");
  return response;
}

}  // namespace tamrisk::lib

namespace tamrisk::server {

Response json_charset_layer(Request& request, const Handler& next) {
  Response response = next(request);
  lib::json_charset(response);
  return response;
}

Response security_headers_layer(Request& request, const Handler& next) {
  Response response = next(request);
  lib::security_headers(response);
  return response;
}

std::string loggable_path(std::string_view path) {
  constexpr size_t kKept = 12;
  // "/share/ics/" must stand before "/share/": the shorter prefix would match first, take "ics"
  // for the token and leave the real one in the log uncut.
  for (std::string_view prefix : {"/e/", "/r/", "/api/invites/", "/share/ics/", "/share/"}) {
    if (!path.starts_with(prefix)) continue;
    const size_t start = prefix.size();
    // Without a further "/" find gives npos, which min turns into the end of the path.
    // "/e/ABCDEFGHIJKLMNOP/x" is logged as "/e/ABCDEFGHIJKL…/x", and a token of 12 characters or
    // fewer stays whole.
    const size_t end = std::min(path.find('/', start), path.size());
    if (end - start <= kKept) break;
    return std::string(path.substr(0, start + kKept)) + "…" + std::string(path.substr(end));
  }
  return std::string(path);
}

Response trace_requests(Request& request, const Handler& next) {
  const auto started = std::chrono::steady_clock::now();
  // Asked once for both debug lines; with debug off the path for the opening line is not even
  // built.
  const bool debug = spdlog::should_log(spdlog::level::debug);
  const std::string_view version = request.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  if (debug)
    spdlog::debug("request{{method={} path={} version={}}}: started processing request",
                  request.method, loggable_path(request.path), version);
  Response response = next(request);
  const std::string& method = request.method;
  // Cut again after `next`, so the closing lines show the path as the inner layers left it.
  const std::string path = loggable_path(request.path);
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  if (debug)
    spdlog::debug("request{{method={} path={} version={}}}: finished processing request latency={} ms status={}",
                  method, path, version, latency, response.status);
  if (response.status >= 500)
    spdlog::error("request{{method={} path={} version={}}}: response failed classification=Status code: {} {} latency={} ms",
                  method, path, version, response.status, reason_phrase(response.status), latency);
  return response;
}

namespace {

// Sixteen bytes hold a v6 address, and a v4 one needs four of them. The text is copied because
// inet_pton wants a terminated string. A v6 address without brackets goes to the v4 parser and
// fails.
bool is_ip_literal(std::string_view host) {
  unsigned char address[16];
  std::string text(host);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']')
    return ::inet_pton(AF_INET6, text.substr(1, text.size() - 2).c_str(), address) == 1;
  return ::inet_pton(AF_INET, text.c_str(), address) == 1;
}

// The host of a Host value: a port and a final "." dropped ("[::1]:80"
// keeps its brackets, which tell a v6 literal).
std::string_view without_port(std::string_view host) {
  // Brackets come first because a v6 address has colons of its own, which the port search below
  // would cut at. An unclosed bracket is returned whole and then fails as a literal.
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    return close == std::string_view::npos ? host : host.substr(0, close + 1);
  }
  // The port goes before the dot: "example.com.:8080" becomes "example.com." and then
  // "example.com". In the other order the dot would not be at the end yet.
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos) host = host.substr(0, colon);
  if (host.ends_with('.')) host.remove_suffix(1);
  return host;
}

}  // namespace

// `names` is compared byte for byte with the lowered, dot-free host, so its entries must already
// be lower-case and without a final dot.
bool host_allowed(std::optional<std::string_view> host, const std::vector<std::string>& names) {
  if (!host) return true;
  const std::string name = domain::ascii_lowered(without_port(*host));
  // A Host that is present but empty, or just a port such as ":80", is refused, unlike a missing
  // one.
  if (name.empty()) return false;
  if (is_ip_literal(name)) return true;
  if (name == "localhost" || name.ends_with(".localhost")) return true;
  return std::find(names.begin(), names.end(), name) != names.end();
}

Middleware refusal_layer(Router::HeaderCheck check) {
  // The layer owns the check, so it lives as long as the layer does. A refusal ends the chain here
  // and `next` is not called.
  return [check = std::move(check)](Request& request, const Handler& next) {
    if (auto refusal = check(request)) return std::move(*refusal);
    return next(request);
  };
}

std::optional<Response> host_refusal(const std::vector<std::string>& names,
                                     std::string_view setting, const Request& request) {
  auto host = request.headers.get("host");
  if (host_allowed(host, names)) return std::nullopt;
  std::string shown;
  // A refused host is present, since a missing one passes, so the dereference holds. Only
  // printable ASCII is echoed into the text.
  for (unsigned char c : *host)
    if (c >= 0x20 && c < 0x7f) shown.push_back(static_cast<char>(c));
  return text_response(
      421, "这台服务不认 " + shown + " 这个名字：请用 IP 地址或 localhost 打开，或者把它加到 " +
               std::string(setting) + " 里\n");
}

}  // namespace tamrisk::server
