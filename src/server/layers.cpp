#include "server/layers.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>

#include "server/error.h"
#include "server/reason_phrase.h"

namespace tamrisk::lib {

using server::Handler;
using server::Request;
using server::Response;

const std::string& content_security_policy() {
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
      if (!out.empty()) out += "; ";
      out += d;
    }
    return out;
  }();
  return policy;
}

void json_charset(Response& response) {
  auto value = response.headers.get("content-type");
  if (!value) return;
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
  response.headers.set("content-security-policy", content_security_policy());
}

bool is_no_store_path(std::string_view path) {
  if (path.empty() || path == "/") return true;
  if (path.ends_with(".html")) return true;
  size_t slash = path.rfind('/');
  std::string_view last = slash == std::string_view::npos ? path : path.substr(slash + 1);
  return last.find('.') == std::string_view::npos;
}

Response json_charset_layer(Request& request, const Handler& next) {
  Response response = next(request);
  json_charset(response);
  return response;
}

Response security_headers_layer(Request& request, const Handler& next) {
  Response response = next(request);
  security_headers(response);
  return response;
}

Response no_store_pages(Request& request, const Handler& next) {
  const bool no_store = is_no_store_path(request.path);
  Response response = next(request);
  if (no_store) response.headers.set("cache-control", "no-store, must-revalidate");
  return response;
}

std::string loggable_path(std::string_view path) {
  constexpr size_t kKept = 12;
  for (std::string_view prefix : {"/e/", "/r/", "/api/invites/"}) {
    if (!path.starts_with(prefix)) continue;
    const size_t start = prefix.size();
    const size_t end = std::min(path.find('/', start), path.size());
    if (end - start <= kKept) break;
    return std::string(path.substr(0, start + kKept)) + "…" + std::string(path.substr(end));
  }
  return std::string(path);
}

Response trace_requests(Request& request, const Handler& next) {
  const auto started = std::chrono::steady_clock::now();
  const bool debug = spdlog::should_log(spdlog::level::debug);
  const std::string_view version = request.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  if (debug)
    spdlog::debug("request{{method={} path={} version={}}}: started processing request",
                  request.method, loggable_path(request.path), version);
  Response response = next(request);
  const std::string& method = request.method;
  const std::string path = loggable_path(request.path);
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  if (debug)
    spdlog::debug("request{{method={} path={} version={}}}: finished processing request latency={} ms status={}",
                  method, path, version, latency, response.status);
  if (response.status >= 500)
    spdlog::error("request{{method={} path={} version={}}}: response failed classification=Status code: {} {} latency={} ms",
                  method, path, version, response.status, server::reason_phrase(response.status), latency);
  return response;
}

}  // namespace tamrisk::lib
