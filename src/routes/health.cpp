#include "routes/health.h"

#include "domain/validate_text.h"
#include "server/error.h"
#include "api/account_bodies.h"
#include "platform/spawn.h"
#include "server/extract.h"

namespace tamrisk::routes {

using error::ApiError;

bool is_openable_link(std::string_view link) {
  if (link.size() < 7) return false;
  if (link.starts_with("mailto:") && link.find_first_of("\r\n") == std::string_view::npos)
    return true;
  return link.starts_with("http://") || link.starts_with("https://");
}

server::Response health(const server::AppState&, server::Request&) {
  return server::json_response(200, R"({"ok":true,"version":"0.0.0"})");
}

server::Response open_url(const server::AppState&, server::Request& request) {
  return open_url_with(platform::open_link, request);
}

server::Response open_url_with(const LinkOpener& opener, server::Request& request) {
  auto body = server::json_body<api::OpenUrlBody>(request);
  if (!body) return std::move(body.error());
  std::string link(domain::trim_white_space(body->url));
  // A NUL would cut the argument short at the process boundary.
  if (!is_openable_link(link) || link.find('\0') != std::string::npos)
    return error::into_response(ApiError::bad_request("只支持 http/https/mailto 链接"));
  if (auto started = opener(link); !started)
    return error::into_response(ApiError::internal("唤起浏览器失败：" + started.error()));
  return server::json_response(200, R"({"ok":true})");
}

}  // namespace tamrisk::routes
