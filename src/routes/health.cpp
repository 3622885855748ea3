#include "routes/health.h"

#include "api/account_bodies.h"
#include "domain/validate_text.h"
#include "platform/spawn.h"
#include "routes/answer.h"
#include "server/messages.h"

namespace tamrisk::routes {

bool is_openable_link(std::string_view link) {
  if (link.size() < 7) return false;
  if (link.starts_with("mailto:") && link.find_first_of("\r\n") == std::string_view::npos)
    return true;
  return link.starts_with("http://") || link.starts_with("https://");
}

server::Response health(const server::AppState&, server::Request&) {
  // "0.0.0" is the health answer's own fixed text, not the application's
  // version (the generated configuration carries that): a probe learns only
  // that the server answers, and no file or setting changes what it reads.
  return server::json_response(200, R"({"ok":true,"version":"0.0.0"})");
}

server::Response open_url(const server::AppState&, server::Request& request) {
  return open_url_with(platform::open_link, request);
}

namespace {

ApiResult<JsonText> open_link(const LinkOpener& opener, const api::OpenUrlBody& body) {
  std::string link(domain::trim_white_space(body.url));
  // A NUL would cut the argument short at the process boundary.
  if (!is_openable_link(link) || link.find('\0') != std::string::npos)
    return std::unexpected(ApiError::bad_request(messages::kOpenableLinks));
  if (auto started = opener(link); !started)
    return std::unexpected(ApiError::internal(messages::opener_failed(started.error())));
  return JsonText{R"({"ok":true})"};
}

}  // namespace

server::Response open_url_with(const LinkOpener& opener, server::Request& request) {
  return with_body<api::OpenUrlBody>(
      request, [&](const api::OpenUrlBody& body) { return open_link(opener, body); });
}

}  // namespace tamrisk::routes
