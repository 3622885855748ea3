// What the server knows of a route before its handler runs, and the match of
// one request against the router's routes.
//
// The facts of a route are data of the route table: who may call it (the
// session guard reads this), how its body is read and how large it may be
// (the transport), and where it runs (the worker pool, or the I/O thread for
// answers that never block). A path that no route matches has facts too,
// from the router's rule for such paths.
//
// A RouteMatch is worked out once, when a request's head is read
// (Router::match), and travels on the request; every later step reads it
// instead of matching the path again. It points into the Router that made
// it, which must outlive the request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace tamrisk::server {

inline constexpr uint64_t kDefaultBodyLimit = 2'097'152;

// Who may call: anyone; a signed-in user once the workspace has an account;
// an agent, whose token the handler itself checks.
enum class Access : uint8_t { Public, Session, Agent };
// Where a request is handled: on the worker pool; on the I/O thread itself
// (only answers that never block: no store, no outgoing call); or on the
// I/O thread unless it would wait, for short reads of the store: the I/O
// thread answers while every connection the handler borrows is idle, and
// hands the request to the workers as it came the moment one is not (or
// the handler asks for the write connection), see pool::NoWaiting. Waking
// a worker and being woken by it again cost a short read as much as the
// read itself.
enum class RunsOn : uint8_t { Workers, IoThread, IoThreadUnlessWaiting };

struct RouteFacts {
  Access access = Access::Session;
  uint64_t body_limit = kDefaultBodyLimit;
  RunsOn runs_on = RunsOn::Workers;
  // A body is written to a new file of this folder as it is read, never held
  // in memory; empty for a body read into memory (see SpooledBody).
  std::filesystem::path spool_folder;
};

struct RouteMatch {
  // The matched registration's facts, or the router's facts for the path.
  const RouteFacts* facts = nullptr;
  // The router's own records of the match; null when no route pattern (or no
  // registration of the method) fits.
  const void* endpoint = nullptr;
  const void* handler = nullptr;
  // The captures of the pattern as they stand in the path, in pattern order.
  std::vector<std::pair<std::string, std::string>> raw_captures;

  bool made() const { return facts != nullptr; }
};

}  // namespace tamrisk::server
