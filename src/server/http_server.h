// HttpServer: serves a Router over HTTP/1.1 on a listening TCP socket that
// the caller bound. Several I/O threads read and write the sockets; every
// request is handed to the router on a separate pool of worker threads, so
// handlers may block (SQLite, outgoing HTTP) without stalling other
// connections. A request body is read only after its header shows the
// route's body limit; a body over the limit (declared or chunked) is refused
// with 413 before it is read.
//
// Connections are bounded: a time-out for the first request header, one for
// an idle keep-alive connection, one for a stalled body or answer, a header
// size limit and a cap on open connections (connections over the cap are
// closed at once).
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
  std::chrono::milliseconds body_timeout{std::chrono::seconds(60)};
  size_t header_limit = 64 * 1024;
  size_t max_connections = 1024;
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
