// Router: the request service of the server. Routes are a method plus a path
// pattern of literal segments and captures ("{id}", one non-empty segment),
// matched on the raw path: nothing is decoded or folded before matching, a
// literal beats a capture at the same place, and a trailing "/" the pattern
// lacks matches nothing. Captures are percent-decoded only after a match.
//
// A matched path with an unregistered method is answered 405 with "allow"; a
// GET registration also answers HEAD (the transport drops the body). Paths
// that match nothing go to the fallback. Layers wrap routes and fallback
// alike, each added layer outside the ones before it.
//
// A built Router is immutable and cheap to copy; any number of threads may
// call handle() at once.
//
// Start tasks (on_serve) are background jobs that need the running server,
// such as the mailbox poller: building a router never runs them; the server
// that serves the router runs each once, after its threads are running, on
// an I/O thread: a task must not block, it hands its work to the Runtime.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"
#include "server/runtime.h"

namespace tamrisk::server {

inline constexpr uint64_t kDefaultBodyLimit = 2'097'152;

using Handler = std::function<Response(Request&)>;
using Middleware = std::function<Response(Request&, const Handler& next)>;

class Router {
 public:
  Router();

  // Adds a registration; a second one of the same method and pattern replaces
  // the first. `body_limit` applies to every method of the pattern.
  Router& route(std::string_view method, std::string_view pattern, Handler handler,
                uint64_t body_limit = kDefaultBodyLimit);
  Router& fallback(Handler handler);
  Router& layer(Middleware middleware);
  // Requests for which this says true are handled on the I/O thread itself
  // instead of the worker pool: only for answers that never block (no store,
  // no outgoing call). `matched` tells whether a route pattern matched.
  Router& run_inline_when(std::function<bool(std::string_view path, bool matched)> predicate);

  // Bodies of this method and (registered) pattern go to a new file in
  // `folder` while they are read, never into memory; see SpooledBody. The
  // start-up sweeps what a killed run left there.
  Router& spool_bodies(std::string_view method, std::string_view pattern,
                       std::filesystem::path folder);
  // The spool folder for a request of this method and path, if any.
  std::optional<std::filesystem::path> spool_folder(std::string_view method,
                                                    std::string_view path) const;

  // The body limit of the route that the path matches, or the default.
  uint64_t body_limit(std::string_view path) const;
  // The methods the pattern matching this path has, in the "allow" form; empty
  // when no pattern matches.
  std::string allowed_methods(std::string_view path) const;

  Response handle(Request& request) const;
  bool runs_inline(std::string_view path) const;

  // A check of the head alone, which the transport runs before it reads a
  // body that did not come with its head (so a client the check turns away
  // never gets its body buffered or spooled). Checks run in the order layers
  // do, the last added first; the first refusal ends the request, and passes
  // the layers added after its check.
  using HeaderCheck = std::function<std::optional<Response>(const Request& header_only)>;
  Router& check_before_bodies(HeaderCheck check);
  // The layered answer of the first check that refuses, or nothing when all
  // pass.
  std::optional<Response> check_header(Request& header_only) const;

  using StartTask = std::function<void(Runtime&)>;
  Router& on_serve(StartTask task);
  // In the order they were added.
  const std::vector<StartTask>& start_tasks() const;

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// Splits a target into its raw path and query (an absolute-form target loses
// its scheme and authority; an empty path is "/").
void split_target(std::string_view target, std::string& path, std::string& query);

}  // namespace tamrisk::server
