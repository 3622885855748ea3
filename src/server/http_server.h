// HttpServer: serves a Router over HTTP/1.1 on a listening TCP socket that
// the caller bound. Several I/O threads read and write the sockets; every
// request is handed to the router on a separate pool of worker threads, so
// handlers may block (SQLite, outgoing HTTP) without stalling other
// connections.
//
// Bodies: a request body is read only after its head shows the route's body
// limit; a body over the limit (declared or chunked) is refused with 413
// before it is read. A body that did not come with its head is read only
// after the router's head check passed on the head alone, so a client the
// check turns away never gets a body buffered. Bodies held in memory share
// one budget across all connections; a spooled body (RouteFacts::spool_folder)
// goes to its file in large pieces, hashed on the way.
//
// Connections are bounded: the request head must arrive within a time-out
// for the first request and one for an idle keep-alive connection, counted
// from its start (trickled bytes do not extend them); a body or an answer
// may take a grace time plus one second for every `min_transfer_rate`
// bytes moved. Heads are bounded in size, and the open connections in
// number, in all and per peer address. At a limit (connections or the body
// budget) the connection waiting longest on its client is shed to make room
// (see ConnectionRegistry); only when none can be is the newcomer refused.
// The process's limit on open files is raised to its hard limit when serving
// starts, and the connection limit kept within it.
//
// Once its threads run, serve() runs each of the router's start tasks once
// with the server's Runtime (delayed work on the worker pool). Work not yet
// started when the server stops is dropped; work already running is waited
// for before serve() returns.
//
// serve() blocks until stop() (callable from any thread, also before serve)
// or a fatal error, whose text it answers. A server serves once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "server/router.h"

namespace tamrisk::server {

struct ServerOptions {
  unsigned io_threads = 4;
  unsigned worker_threads = 16;
  std::chrono::milliseconds header_timeout{std::chrono::seconds(30)};
  std::chrono::milliseconds idle_timeout{std::chrono::seconds(75)};
  // The grace of a body or an answer, before the rate counts.
  std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
  uint64_t min_transfer_rate = 4096;
  size_t header_limit = 64 * 1024;
  size_t max_connections = 1024;
  size_t max_connections_per_peer = 256;
  // Bytes of request bodies held in memory at once, across connections.
  uint64_t buffered_body_budget = 64ull << 20;
};

class HttpServer {
 public:
  explicit HttpServer(Router router, ServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Takes ownership of the listening socket and closes it when done.
  std::expected<void, std::string> serve(int listening_fd);
  void stop();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace tamrisk::server
