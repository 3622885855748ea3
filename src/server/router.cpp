#include "server/router.h"

#include <map>

namespace tamrisk::server {

namespace {

struct Endpoint {
  std::vector<std::pair<std::string, Handler>> methods;  // registration order
  uint64_t body_limit = kDefaultBodyLimit;
  std::vector<std::pair<std::string, std::filesystem::path>> spool_folders;  // by method
};

struct Node {
  std::map<std::string, std::unique_ptr<Node>, std::less<>> literals;
  std::unique_ptr<Node> capture;
  std::string capture_name;
  std::unique_ptr<Endpoint> endpoint;
};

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

bool is_capture(std::string_view segment) {
  return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

using RawCaptures = std::vector<std::pair<std::string_view, std::string_view>>;

// Depth-first, literal before capture, so a literal segment wins but a path
// that only fits through a capture still finds its route.
const Endpoint* match_node(const Node& node, const std::vector<std::string_view>& segments,
                           size_t index, RawCaptures& captures) {
  if (index == segments.size()) return node.endpoint.get();
  std::string_view segment = segments[index];
  if (auto it = node.literals.find(segment); it != node.literals.end()) {
    if (const Endpoint* e = match_node(*it->second, segments, index + 1, captures)) return e;
  }
  if (node.capture && !segment.empty()) {
    captures.emplace_back(node.capture_name, segment);
    if (const Endpoint* e = match_node(*node.capture, segments, index + 1, captures)) return e;
    captures.pop_back();
  }
  return nullptr;
}

std::string allow_text(const Endpoint& endpoint) {
  bool has_head = false;
  for (const auto& [m, h] : endpoint.methods) has_head |= m == "HEAD";
  std::string out;
  for (const auto& [m, h] : endpoint.methods) {
    if (!out.empty()) out += ',';
    out += m;
    if (m == "GET" && !has_head) out += ",HEAD";
  }
  return out;
}

}  // namespace

struct Router::Impl {
  Node root;
  Handler fallback;
  Handler service;  // the layers around dispatch()
  std::function<bool(std::string_view, bool)> inline_when;
  struct Check {
    HeaderCheck check;
    size_t layers_from;  // the layers added after the check wrap its answers
  };
  std::vector<Check> header_checks;
  // The layers without the routes: for answering a header check's refusal.
  std::vector<Middleware> layers;
  std::vector<StartTask> start_tasks;

  const Endpoint* match(std::string_view path, RawCaptures& captures) const {
    if (path.empty() || path.front() != '/') return nullptr;
    return match_node(root, split_segments(path), 0, captures);
  }

  Response dispatch(Request& request) const {
    RawCaptures raw;
    const Endpoint* endpoint = match(request.path, raw);
    if (!endpoint) {
      if (fallback) return fallback(request);
      return empty_response(404);
    }
    const Handler* handler = nullptr;
    for (const auto& [m, h] : endpoint->methods)
      if (m == request.method) handler = &h;
    if (!handler && request.method == "HEAD")
      for (const auto& [m, h] : endpoint->methods)
        if (m == "GET") handler = &h;
    if (!handler) {
      Response r = empty_response(405);
      r.headers.set("allow", allow_text(*endpoint));
      return r;
    }
    request.captures.clear();
    for (const auto& [name, value] : raw) {
      auto decoded = percent_decode(value);
      if (!decoded)
        return text_response(400, "Invalid URL: Invalid UTF-8 in `" + std::string(name) + "`");
      request.captures.emplace_back(std::string(name), std::move(*decoded));
    }
    return (*handler)(request);
  }
};

Router::Router() : impl_(std::make_shared<Impl>()) {
  Impl* impl = impl_.get();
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
                      uint64_t body_limit) {
  Endpoint& endpoint = endpoint_at(impl_->root, pattern);
  endpoint.body_limit = body_limit;
  for (auto& [m, h] : endpoint.methods) {
    if (m == method) {
      h = std::move(handler);
      return *this;
    }
  }
  endpoint.methods.emplace_back(std::string(method), std::move(handler));
  return *this;
}

Router& Router::fallback(Handler handler) {
  impl_->fallback = std::move(handler);
  return *this;
}

Router& Router::layer(Middleware middleware) {
  impl_->layers.push_back(middleware);
  impl_->service = [middleware = std::move(middleware), inner = std::move(impl_->service)](
                       Request& r) { return middleware(r, inner); };
  return *this;
}

Router& Router::spool_bodies(std::string_view method, std::string_view pattern,
                             std::filesystem::path folder) {
  endpoint_at(impl_->root, pattern).spool_folders.emplace_back(std::string(method),
                                                               std::move(folder));
  return *this;
}

std::optional<std::filesystem::path> Router::spool_folder(std::string_view method,
                                                          std::string_view path) const {
  RawCaptures raw;
  const Endpoint* endpoint = impl_->match(path, raw);
  if (!endpoint) return std::nullopt;
  for (const auto& [m, folder] : endpoint->spool_folders)
    if (m == method) return folder;
  return std::nullopt;
}

uint64_t Router::body_limit(std::string_view path) const {
  RawCaptures raw;
  const Endpoint* endpoint = impl_->match(path, raw);
  return endpoint ? endpoint->body_limit : kDefaultBodyLimit;
}

std::string Router::allowed_methods(std::string_view path) const {
  RawCaptures raw;
  const Endpoint* endpoint = impl_->match(path, raw);
  return endpoint ? allow_text(*endpoint) : std::string();
}

Response Router::handle(Request& request) const { return impl_->service(request); }

Router& Router::run_inline_when(std::function<bool(std::string_view, bool)> predicate) {
  impl_->inline_when = std::move(predicate);
  return *this;
}

Router& Router::check_before_bodies(HeaderCheck check) {
  impl_->header_checks.push_back({std::move(check), impl_->layers.size()});
  return *this;
}

std::optional<Response> Router::check_header(Request& header_only) const {
  for (auto it = impl_->header_checks.rbegin(); it != impl_->header_checks.rend(); ++it) {
    std::optional<Response> refusal = it->check(header_only);
    if (!refusal) continue;
    // The refusal passes the same layers as any answer (headers, tracing).
    Handler answer = [&refusal](Request&) { return std::move(*refusal); };
    for (size_t i = it->layers_from; i < impl_->layers.size(); ++i)
      answer = [middleware = impl_->layers[i], inner = std::move(answer)](Request& r) {
        return middleware(r, inner);
      };
    return answer(header_only);
  }
  return std::nullopt;
}

Router& Router::on_serve(StartTask task) {
  impl_->start_tasks.push_back(std::move(task));
  return *this;
}

const std::vector<Router::StartTask>& Router::start_tasks() const { return impl_->start_tasks; }

bool Router::runs_inline(std::string_view path) const {
  if (!impl_->inline_when) return false;
  RawCaptures raw;
  return impl_->inline_when(path, impl_->match(path, raw) != nullptr);
}

void split_target(std::string_view target, std::string& path, std::string& query) {
  // Absolute form ("http://host/p?q"): only the path and query route.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t scheme_end = target.find("//") + 2;
    size_t slash = target.find_first_of("/?", scheme_end);
    target = slash == std::string_view::npos ? std::string_view() : target.substr(slash);
  }
  size_t q = target.find('?');
  path.assign(target.substr(0, q));
  if (q == std::string_view::npos)
    query.clear();
  else
    query.assign(target.substr(q + 1));
  if (path.empty()) path.push_back('/');
}

}  // namespace tamrisk::server
