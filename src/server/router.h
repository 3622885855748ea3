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
// Each registration carries its facts (server/route_facts.h); a path that
// matches no route, or a method its pattern lacks, takes the facts the
// fallback's rule gives for that path. match() works a request's route out
// once; handle() and check_header() use the match the request carries, and
// make it only when the request has none yet.
//
// A built Router is immutable and cheap to copy; any number of threads may
// call handle() at once.
//
// Start tasks (on_serve) are background jobs that need the running server,
// such as the mailbox poller: the server that serves the router runs each
// once, after its threads are running, on an I/O thread: a task must not
// block, it hands its work to the Runtime.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"
#include "server/route_facts.h"
#include "server/runtime.h"

namespace tamrisk::server {

using Handler = std::function<Response(Request&)>;
using Middleware = std::function<Response(Request&, const Handler& next)>;
// The facts of a path that no registration answers.
using PathFacts = std::function<const RouteFacts&(std::string_view path)>;

class Router {
 public:
  Router();

  // Adds a registration; a second one of the same method and pattern replaces
  // the first.
  Router& route(std::string_view method, std::string_view pattern, Handler handler,
                RouteFacts facts = {});
  Router& route(std::string_view method, std::string_view pattern, Handler handler,
                uint64_t body_limit);
  // Without facts of its own, a path that matches nothing is a guarded
  // path with the default limit, run on the workers.
  Router& fallback(Handler handler, PathFacts facts = {});
  Router& layer(Middleware middleware);

  // The route of this method and path.
  RouteMatch match(std::string_view method, std::string_view path) const;

  Response handle(Request& request) const;

  // A check of the header alone, run before the body of a route is read (so
  // a refused upload is not buffered first). Its answer passes the layers
  // added after this call, and ends the request.
  using HeaderCheck = std::function<std::optional<Response>(Request& header_only)>;
  Router& check_before_large_bodies(HeaderCheck check);
  // The layered answer of the header check, or nothing when it passes.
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
