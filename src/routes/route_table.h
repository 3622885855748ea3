// The route table and the router assembly. The table is data
// (route_table()): every registration of the server with everything the
// server knows of it before its handler runs: who may call it (the session
// guard reads this), the frame an agent route runs around its work (its
// scopes, counter and over-limit text, which agent_api::framed_agent reads,
// and its audit actions, which agent_api::record reads), how its body is
// read and how large it may be (the transport), and where it runs. Paths the
// table does not route follow one rule (unrouted_facts): they are served from
// the web folder, guarded under "/api/" except below the open prefixes, and
// answered on the I/O thread outside "/api/".
//
// lib::build_router registers every route of the table, answers other paths
// from the web folder, and wraps both in the layers, from the outside in:
// request tracing, JSON charset, security headers, no-store for pages, the
// session guard. It starts nothing: the mailbox poller is a start-up step of
// its own (services/inbox/poller.h).
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "server/app_state.h"
#include "server/route_facts.h"
#include "server/router.h"

namespace tamrisk::routes {

inline constexpr uint64_t kUploadBodyLimit = 536'870'912;

// How a route's body is read: into memory, or (with a data folder) into a
// file of its "uploads" folder, on the blob store's volume, which then takes
// the file over by rename.
enum class Body : uint8_t { Buffered, Spooled };

struct RouteEntry {
  std::string_view method;
  std::string_view path;
  std::string_view handler_name;
  server::RouteHandler handler;
  server::Access access;
  // Set on every agent row but the one that takes no token yet.
  const server::AgentFrame* agent_frame = nullptr;
  Body body = Body::Buffered;
  uint64_t body_limit = server::kDefaultBodyLimit;
  server::RunsOn runs_on = server::RunsOn::Workers;
};

std::span<const RouteEntry> route_table();

// The facts the router keeps for a row; `data_dir` holds the spool folder.
server::RouteFacts route_facts(const RouteEntry& entry, const server::AppState& state);
// The facts of a path that no row matches.
const server::RouteFacts& unrouted_facts(std::string_view path);

}  // namespace tamrisk::routes

namespace tamrisk::lib {

// The server's one router: every route of the table, the web folder, the layers.
server::Router build_router(server::AppState state, const std::filesystem::path& web_dir);

}  // namespace tamrisk::lib
