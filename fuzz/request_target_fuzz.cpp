// libFuzzer target over the request path of the server: the target is split
// into path and query, routed through a small table of the program's own
// pattern shapes, and the query is read into the records of the routes that
// take one. Nothing may crash; every answer has a status a client can read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/query_records.h"
#include "server/extract.h"
#include "server/router.h"

using namespace tamrisk;

namespace {

server::Router& router() {
  static server::Router table = [] {
    server::Router built;
    auto echo = [](server::Request& request) {
      server::Response response;
      response.status = 200;
      for (const auto& [name, value] : request.captures) response.body += name + "=" + value + "\n";
      return response;
    };
    built.route("GET", "/api/tasks", echo)
        .route("GET", "/api/tasks/{id}", echo)
        .route("PATCH", "/api/tasks/{id}", echo)
        .route("POST", "/api/tasks/{id}/files", echo, 64ull << 20)
        .route("GET", "/api/docs/{id}/versions/{version}", echo)
        .route("GET", "/s/{token}", echo)
        .fallback([](server::Request&) {
          server::Response response;
          response.status = 404;
          return response;
        });
    return built;
  }();
  return table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const size_t cut = text.find('\n');
  const std::string_view method = cut == std::string_view::npos ? "GET" : text.substr(0, cut);
  const std::string_view target = cut == std::string_view::npos ? text : text.substr(cut + 1);

  std::string path, query;
  server::split_target(target, path, query);
  if (path.empty() || path.find('?') != std::string::npos) std::abort();

  server::Request request;
  request.method = std::string(method);
  request.target = std::string(target);
  request.path = path;
  request.query = query;
  const auto answer = router().handle(request);
  if (answer.status < 100 || answer.status > 599) std::abort();
  const server::RouteMatch route = router().match(method, path);
  if (!route.made() || route.facts->body_limit == 0) std::abort();

  (void)server::query<api::TaskRangeQuery>(request);
  (void)server::query<api::SearchQuery>(request);
  (void)server::query<api::UploadQuery>(request);
  (void)server::query<api::AvailabilityQuery>(request);
  (void)server::query<api::WeatherQuery>(request);
  return 0;
}
