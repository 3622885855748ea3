// build_router: the one request service of the server. It registers every
// route of the route table whose handler exists, answers other paths from the
// web folder, and wraps both in the layers, from the outside in: request
// tracing, JSON charset, security headers, no-store for pages, the session
// guard. The route table is data (route_table()), so it can be read and
// checked as a whole. Building also starts the mail-reply poller
// (services/inbox/poller.h) when IMAP is configured; its loop runs once the
// router is served.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "server/app_state.h"
#include "server/router.h"

namespace tamrisk::lib {

inline constexpr uint64_t kUploadBodyLimit = 536'870'912;

struct RouteEntry {
  std::string_view method;
  std::string_view path;
  std::string_view handler_name;
  // Null while that handler is not built: the route is then not registered.
  server::RouteHandler handler;
  uint64_t body_limit = server::kDefaultBodyLimit;
};

std::span<const RouteEntry> route_table();

server::Router build_router(server::AppState state, const std::filesystem::path& web_dir);

}  // namespace tamrisk::lib
