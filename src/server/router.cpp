/*
 * Finds the handler for a request in a tree of path segments and runs it inside a chain of layers.
 * route() grows the tree, match() walks it, and handle() sends the request through the layers to
 * dispatch(), which reads the stored match instead of walking again. A match holds pointers into
 * the tree, and a route added later can move what they point to, so add all routes before matching
 * begins. check_header() can refuse a request from its head alone, through part of the same
 * layers.
 */
#include "server/router.h"

#include <map>

namespace tamrisk::server {

namespace {

struct Registration {
  std::string method;
  Handler handler;
  RouteFacts facts;
};

// Never empty once route() has returned; match() relies on that when it takes the front
// registration's facts.
struct Endpoint {
  std::vector<Registration> methods;  // registration order
};

struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> capture;
  // Set by the pattern that first creates the capture child. Patterns sharing that position share
  // the name: after "/a/{id}", "/a/{key}/b" also captures as "id".
  std::string capture_name;
  std::unique_ptr<Endpoint> endpoint;
};

// Drops one leading slash and keeps empty segments: "/a/b" gives "a" and "b", "/a/" gives "a" and
// "", "/" gives one empty segment. A trailing slash therefore makes a different path. The views
// point into `path`, which must outlive them.
std::vector<std::string_view> split_segments(std::string_view path) {
  std::vector<std::string_view> out;
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  size_t start = 0;
  while (true) {
    size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) {
      out.push_back(path.substr(start));
      break;
    }
    out.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  return out;
}

// "{}" has no name and counts as a literal.
bool is_capture(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

using RawCaptures = std::vector<std::pair<std::string_view, std::string_view>>;

// Depth-first, literal before capture, so a literal segment wins but a path
// that only fits through a capture still finds its route.
const Endpoint* match_node(const Node& node, const std::vector<std::string_view>& segments,
                           size_t index, RawCaptures& captures) {
  // The endpoint is null on a node that only leads to longer patterns; the callers then try their
  // next branch.
  if (index == segments.size()) return node.endpoint.get();
  std::string_view segment = segments[index];
  if (auto it = node.literals.find(segment); it != node.literals.end()) {
    if (const Endpoint* e = match_node(*it->second, segments, index + 1, captures)) return e;
  }
  // An empty segment is never captured, so "/a/" does not fit "/a/{id}".
  if (node.capture && !segment.empty()) {
    captures.emplace_back(node.capture_name, segment);
    if (const Endpoint* e = match_node(*node.capture, segments, index + 1, captures)) return e;
    // Undoes the capture of a failed branch. With "/a/{x}/c" and "/{y}/b", the path "/a/b" first
    // tries x = "b" under "a", finds no endpoint, drops it, and then matches with only y = "a".
    captures.pop_back();
  }
  return nullptr;
}

std::string allow_text(const Endpoint& endpoint) {
  bool has_head = false;
  // Looked up beforehand because HEAD may be registered after GET. GET and POST alone give
  // "GET,HEAD,POST", in line with the fallback in registration_for.
  for (const auto& r : endpoint.methods) has_head |= r.method == "HEAD";
  std::string out;
  for (const auto& r : endpoint.methods) {
    if (!out.empty()) out += ',';
    out += r.method;
    if (r.method == "GET" && !has_head) out += ",HEAD";
  }
  return out;
}

const Registration* registration_for(const Endpoint& endpoint, std::string_view method) {
  for (const auto& r : endpoint.methods)
    if (r.method == method) return &r;
  // Reached only when no registration has the method itself, so a HEAD handler of its own wins
  // over GET.
  if (method == "HEAD")
    for (const auto& r : endpoint.methods)
      if (r.method == "GET") return &r;
  return nullptr;
}

const RouteFacts& default_facts(std::string_view) {
  // Static because match() keeps the address of what this returns. Facts functions given to
  // fallback() must likewise return something that outlives the request.
  static const RouteFacts facts;
  return facts;
}

}  // namespace

struct Router::Impl {
  Node root;
  Handler fallback;
  PathFacts fallback_facts = default_facts;
  Handler service;  // the layers around dispatch()
  HeaderCheck header_check;
  size_t check_layers_from = 0;  // the layers added after the check wrap its answers
  // The layers without the routes: for answering a header check's refusal.
  std::vector<Middleware> layers;
  std::vector<StartTask> start_tasks;

  RouteMatch match(std::string_view method, std::string_view path) const {
    RouteMatch found;
    RawCaptures raw;
    // A target without a leading slash, such as "*", skips the tree and gets the fallback's facts.
    const Endpoint* endpoint = path.starts_with('/') ? match_node(root, split_segments(path), 0, raw)
                                                     : nullptr;
    if (!endpoint) {
      found.facts = &fallback_facts(path);
      return found;
    }
    found.endpoint = endpoint;
    const Registration* registration = registration_for(*endpoint, method);
    // A method the pattern lacks is answered 405 under the pattern's facts.
    found.facts = registration ? &registration->facts : &endpoint->methods.front().facts;
    // Null for a method the pattern lacks, which dispatch() answers with 405.
    found.handler = registration;
    found.raw_captures.reserve(raw.size());
    // Copied into strings, since the views point into the caller's path. The values are still
    // percent-encoded.
    for (const auto& [name, value] : raw) found.raw_captures.emplace_back(name, value);
    return found;
  }

  Response dispatch(Request& request) const {
    const RouteMatch& route = request.route;
    if (!route.endpoint) {
      if (fallback) return fallback(request);
      return empty_response(404);
    }
    const auto* registration = static_cast<const Registration*>(route.handler);
    if (!registration) {
      Response r = empty_response(405);
      r.headers.set("allow", allow_text(*static_cast<const Endpoint*>(route.endpoint)));
      return r;
    }
    request.captures.clear();
    // Decoding comes after matching, so an encoded slash does not split a segment: "b%2Fc" stays
    // one capture and reaches the handler as "b/c".
    for (const auto& [name, value] : route.raw_captures) {
      auto decoded = percent_decode(value);
      if (!decoded) return text_response(400, "Invalid URL: Invalid UTF-8 in `" + name + "`");
      request.captures.emplace_back(name, std::move(*decoded));
    }
    return registration->handler(request);
  }

  void ensure_match(Request& request) const {
    // A match already made is kept, so changing the method or path afterwards does not reroute the
    // request.
    if (!request.route.made()) request.route = match(request.method, request.path);
  }
};

Router::Router() : impl_(std::make_shared<Impl>()) {
  Impl* impl = impl_.get();
  // Captures a plain pointer: a shared one, stored inside the object it owns, would keep that
  // object from ever being freed.
  impl_->service = [impl](Request& r) { return impl->dispatch(r); };
}

namespace {

// The endpoint of a pattern, made (with the nodes leading to it) if new.
Endpoint& endpoint_at(Node& root, std::string_view pattern) {
  Node* node = &root;
  for (std::string_view segment : split_segments(pattern)) {
    if (is_capture(segment)) {
      if (!node->capture) {
        node->capture = std::make_unique<Node>();
        node->capture_name = std::string(segment.substr(1, segment.size() - 2));
      }
      node = node->capture.get();
    } else {
      auto& next = node->literals[std::string(segment)];
      if (!next) next = std::make_unique<Node>();
      node = next.get();
    }
  }
  if (!node->endpoint) node->endpoint = std::make_unique<Endpoint>();
  return *node->endpoint;
}

}  // namespace

Router& Router::route(std::string_view method, std::string_view pattern, Handler handler,
                      RouteFacts facts) {
  Endpoint& endpoint = endpoint_at(impl_->root, pattern);
  // Registering the same method and pattern again replaces the handler and facts in place, so the
  // order in the "allow" header stays.
  for (auto& r : endpoint.methods) {
    if (r.method == method) {
      r.handler = std::move(handler);
      r.facts = std::move(facts);
      return *this;
    }
  }
  endpoint.methods.push_back({std::string(method), std::move(handler), std::move(facts)});
  return *this;
}

Router& Router::route(std::string_view method, std::string_view pattern, Handler handler,
                      uint64_t body_limit) {
  // All other facts keep their defaults: session access and the worker pool.
  RouteFacts facts;
  facts.body_limit = body_limit;
  return route(method, pattern, std::move(handler), std::move(facts));
}

Router& Router::fallback(Handler handler, PathFacts facts) {
  impl_->fallback = std::move(handler);
  // Empty `facts` leave the earlier function in place.
  if (facts) impl_->fallback_facts = std::move(facts);
  return *this;
}

Router& Router::layer(Middleware middleware) {
  // This copy must come before the move below. Each layer wraps those added earlier, so the last
  // one added runs first: after layer(A) and layer(B) a request passes B, A, then dispatch().
  impl_->layers.push_back(middleware);
  impl_->service = [middleware = std::move(middleware), inner = std::move(impl_->service)](
                       Request& r) { return middleware(r, inner); };
  return *this;
}

RouteMatch Router::match(std::string_view method, std::string_view path) const {
  return impl_->match(method, path);
}

Response Router::handle(Request& request) const {
  // Done before the layers run, so that they can read the route's facts.
  impl_->ensure_match(request);
  return impl_->service(request);
}

Router& Router::check_before_large_bodies(HeaderCheck check) {
  impl_->header_check = std::move(check);
  // Layers added before this call will not see a refusal. A second call replaces both the check
  // and this position.
  impl_->check_layers_from = impl_->layers.size();
  return *this;
}

std::optional<Response> Router::check_header(Request& header_only) const {
  if (!impl_->header_check) return std::nullopt;
  impl_->ensure_match(header_only);
  std::optional<Response> refusal = impl_->header_check(header_only);
  if (!refusal) return std::nullopt;
  // The refusal passes the same layers as any answer (headers, tracing).
  Handler answer = [&refusal](Request&) { return std::move(*refusal); };
  // Wraps in the order of adding, so the last layer is again the outermost. The innermost answer
  // moves the refusal out, so it can be given only once.
  for (size_t i = impl_->check_layers_from; i < impl_->layers.size(); ++i) {
    answer = [middleware = impl_->layers[i], inner = std::move(answer)](Request& r) {
      return middleware(r, inner);
    };
  }
  return answer(header_only);
}

Router& Router::on_serve(StartTask task) {
  impl_->start_tasks.push_back(std::move(task));
  return *this;
}

const std::vector<Router::StartTask>& Router::start_tasks() const { return impl_->start_tasks; }

void split_target(std::string_view target, std::string& path, std::string& query) {
  // Absolute form ("http://host/p?q"): only the path and query route.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t scheme_end = target.find("//") + 2;
    size_t slash = target.find_first_of("/?", scheme_end);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
  }
  // Only the first "?" splits: "/p?a?b" has the query "a?b".
  size_t q = target.find('?');
  path.assign(target.substr(0, q));
  if (q == std::string_view::npos)
    query.clear();
  else
    query.assign(target.substr(q + 1));
  // Gives "/" for a target with a host or query but no path, so it can match the root route.
  if (path.empty()) path.push_back('/');
}

}  // namespace tamrisk::server
