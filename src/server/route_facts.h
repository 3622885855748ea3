// What the server knows of a route before its handler runs, and the match of
// one request against the router's routes.
//
// The facts of a route are data of the route table: who may call it (the
// session guard reads this), how its body is read and how large it may be
// (the transport), where it runs (the worker pool, or the I/O thread for
// answers that never block), and for an agent route the frame its handler
// runs around its work. A path that no route matches has facts too, from the
// router's rule for such paths.
//
// A RouteMatch is worked out once, when a request's head is read
// (Router::match), and travels on the request; every later step reads it
// instead of matching the path again. It points into the Router that made
// it, which must outlive the request.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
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

// The frame of an agent route, its steps in this order: the caller found
// from its bearer token; the scopes checked; one hit counted against the
// token's read or write limit, refused with `over_limit` once it is past it
// (and, where `audits_refusal`, after an audit row of that refusal); the
// route's work; its audit rows. The data is static: the route table's.
enum class AgentCounter : uint8_t { None, Read, Write };
struct AgentFrame {
  // Each needed, checked in this order; a missing one refused with its word
  // and the token's scopes. With `either_refusal` set one of them is enough,
  // and a token holding none is refused with that text instead.
  std::span<const std::string_view> scopes = {};
  std::string_view either_refusal = {};
  AgentCounter counter = AgentCounter::None;
  std::string_view over_limit = {};
  // The actions of the audit rows the route writes, its own first; none for
  // a route that leaves no row.
  std::span<const std::string_view> audit = {};
  // The over-limit refusal leaves a row of the route's own action, not ok.
  bool audits_refusal = false;
};

struct RouteFacts {
  Access access = Access::Session;
  uint64_t body_limit = kDefaultBodyLimit;
  RunsOn runs_on = RunsOn::Workers;
  // A body is written to a new file of this folder as it is read, never held
  // in memory; empty for a body read into memory (see SpooledBody).
  std::filesystem::path spool_folder;
  // Null but for the agent routes that take a token.
  const AgentFrame* agent_frame = nullptr;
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
