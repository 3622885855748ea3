#include "server/http_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <utility>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <stdlib.h>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>
#include <thread>

#include <spdlog/spdlog.h>

namespace tamrisk::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr size_t kSendfileChunk = 1u << 20;
constexpr const char* kBodyLimitText = "Failed to buffer the request body: length limit exceeded";

bool status_has_no_body(int status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

struct HttpServer::Impl {
  Impl(Router r, ServerOptions o)
      : router(std::move(r)),
        options(o),
        contexts(make_contexts(o.io_threads)),
        pool(std::max(1u, o.worker_threads)) {}

  // One single-threaded context per I/O thread, connections dealt out in
  // turn: a connection's handlers then never hop between threads, and no
  // thread wakes another for each step (as one shared context would).
  static std::vector<std::unique_ptr<asio::io_context>> make_contexts(unsigned count) {
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (unsigned i = 0; i < std::max(1u, count); ++i)
      out.push_back(std::make_unique<asio::io_context>(1));
    return out;
  }

  void stop_contexts() {
    for (auto& c : contexts) c->stop();
  }

  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);

  Router router;
  ServerOptions options;
  std::atomic<size_t> connections{0};
  std::atomic<bool> stopped{false};
  bool served = false;
  std::mutex fatal_mutex;
  std::string fatal_error;
  // Declared after everything a session touches while it is destroyed.
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  asio::thread_pool pool;
  tcp::acceptor acceptor{*contexts.front()};
  asio::steady_timer retry_timer{*contexts.front()};
  size_t next_context = 0;

  // What the router's start tasks get: delays wait on the first I/O context,
  // the work itself runs on the worker pool, since it may block.
  struct PoolRuntime final : Runtime {
    explicit PoolRuntime(Impl& server) : server(server) {}
    void run_after(std::chrono::milliseconds delay, std::function<void()> work) override {
      auto timer = std::make_shared<asio::steady_timer>(*server.contexts.front(), delay);
      timer->async_wait([this, timer, work = std::move(work)](beast::error_code ec) mutable {
        if (ec || server.stopped) return;
        asio::post(server.pool, std::move(work));
      });
    }
    Impl& server;
  };
  PoolRuntime runtime{*this};
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, HttpServer::Impl* server)
      : stream_(std::move(socket)), server_(server) {
    server_->connections.fetch_add(1);
  }
  ~Session() { server_->connections.fetch_sub(1); }

  void start() {
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::read_header, shared_from_this(), true));
  }

 private:
  const ServerOptions& options() const { return server_->options; }

  void read_header(bool first) {
    file_parser_.reset();
    spooled_.reset();
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(options().header_limit));
    // The real limit is known only once the path is; see on_header.
    parser_->body_limit(boost::none);
    stream_.expires_after(first ? options().header_timeout : options().idle_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, size_t) {
    if (ec) {
      if (ec == http::error::header_limit)
        return send_text(431, "Request Header Fields Too Large", true);
      if (ec.category() == beast::error_code(http::error::end_of_stream).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message)
        return send_text(400, "Bad Request", true);
      return close();
    }
    auto& header = parser_->get();
    split_target(std::string_view(header.target().data(), header.target().size()), path_, query_);
    head_ = header.method() == http::verb::head;
    keep_alive_ = header.keep_alive();
    // Matched once; the body limit, the header check, the spooler, the
    // inline rule and the handler all read this match.
    route_ = server_->router.match(
        std::string_view(header.method_string().data(), header.method_string().size()), path_);
    uint64_t limit = route_.facts->body_limit;
    if (auto declared = parser_->content_length(); declared && *declared > limit)
      return send_text(413, kBodyLimitText, true);
    if (limit > kDefaultBodyLimit && !parser_->is_done()) {
      // Ask the guard with the header alone before a large body is buffered.
      Request header_only = request_head(header);
      header_only.path = path_;
      header_only.query = query_;
      header_only.route = route_;
      asio::post(server_->pool, [self = shared_from_this(), header_only = std::move(header_only),
                                 limit]() mutable {
        std::optional<Response> refusal = self->server_->router.check_header(header_only);
        // The caller the check found serves the whole request.
        asio::post(self->stream_.get_executor(),
                   [self, refusal = std::move(refusal), caller = std::move(header_only.caller),
                    limit]() mutable {
                     if (refusal) return self->send(std::move(*refusal), true);
                     self->caller_ = std::move(caller);
                     self->read_body_within(limit);
                   });
      });
      return;
    }
    read_body_within(limit);
  }

  template <class Header>
  static Request request_head(const Header& header) {
    Request request;
    request.method = std::string(header.method_string());
    request.target = std::string(header.target());
    request.version = static_cast<int>(header.version());
    for (const auto& field : header)
      request.headers.add(std::string(field.name_string()), std::string(field.value()));
    return request;
  }

  void read_body_within(uint64_t limit) {
    if (!parser_->is_done() && !route_.facts->spool_folder.empty())
      return spool_body_within(limit, route_.facts->spool_folder);
    parser_->body_limit(limit);
    if (parser_->is_done()) return dispatch();
    continue_then(parser_->get()[http::field::expect], &Session::read_body);
  }

  // A client that asked for "100 Continue" gets it before its body is read.
  void continue_then(std::string_view expect, void (Session::*read)()) {
    if (!beast::iequals(expect, "100-continue")) return (this->*read)();
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_after(options().body_timeout);
    asio::async_write(stream_, asio::buffer(kContinue),
                      [self = shared_from_this(), read](beast::error_code e, size_t) {
                        if (e) return self->close();
                        ((*self).*read)();
                      });
  }

  void read_body() {
    stream_.expires_after(options().body_timeout);
    http::async_read_some(stream_, buffer_, *parser_,
                          beast::bind_front_handler(&Session::on_body, shared_from_this()));
  }

  void on_body(beast::error_code ec, size_t) {
    if (ec == http::error::body_limit) return send_text(413, kBodyLimitText, true);
    if (ec) return close();
    if (!parser_->is_done()) return read_body();
    dispatch();
  }

  // The body goes to a new file of the route's spool folder as it arrives, so
  // a large upload never sits in memory; the limit is counted as it is read
  // (a declared length over it was refused already).
  void spool_body_within(uint64_t limit, const std::filesystem::path& folder) {
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    std::string name = (folder / (std::string(SpooledBody::kFilePrefix) + "XXXXXX")).string();
    int fd = made ? -1 : ::mkstemp(name.data());
    if (fd < 0) {
      spdlog::error("上传暂存文件建不了：{}", folder.string());
      return send_text(500, "Failed to store the request body", true);
    }
    ::close(fd);
    spooled_ = std::make_shared<SpooledBody>(name);
    file_parser_.emplace(std::move(*parser_));
    parser_.reset();
    file_parser_->body_limit(limit);
    beast::error_code ec;
    file_parser_->get().body().open(name.c_str(), beast::file_mode::write, ec);
    if (ec) {
      spdlog::error("上传暂存文件打不开：{}：{}", name, ec.message());
      return send_text(500, "Failed to store the request body", true);
    }
    continue_then(file_parser_->get()[http::field::expect], &Session::read_spooled_body);
  }

  void read_spooled_body() {
    stream_.expires_after(options().body_timeout);
    http::async_read_some(stream_, buffer_, *file_parser_,
                          beast::bind_front_handler(&Session::on_spooled_body, shared_from_this()));
  }

  void on_spooled_body(beast::error_code ec, size_t) {
    if (ec) {
      // The partial file goes now, not whenever this connection is released.
      file_parser_.reset();
      spooled_.reset();
      if (ec == http::error::body_limit) return send_text(413, kBodyLimitText, true);
      return close();
    }
    if (!file_parser_->is_done()) return read_spooled_body();
    auto message = file_parser_->release();
    file_parser_.reset();
    message.body().close();
    std::error_code size_ec;
    spooled_->size = std::filesystem::file_size(spooled_->path, size_ec);
    if (size_ec) return send_text(500, "Failed to store the request body", true);
    Request request = request_head(message);
    request.path = std::move(path_);
    request.query = std::move(query_);
    request.route = std::move(route_);
    request.caller = std::exchange(caller_, std::nullopt);
    request.spooled_body = std::move(spooled_);
    dispatch(std::move(request));
  }

  void dispatch() {
    auto message = parser_->release();
    Request request = request_head(message);
    request.path = std::move(path_);
    request.query = std::move(query_);
    request.route = std::move(route_);
    request.caller = std::exchange(caller_, std::nullopt);
    request.body = std::move(message.body());
    dispatch(std::move(request));
  }

  void dispatch(Request request) {
    if (request.route.facts->runs_on == RunsOn::IoThread) {
      Response response = handle(request);
      return send(std::move(response), false);
    }
    // The socket is not touched while the handler runs, so the read-ahead
    // buffer stays ours; only the answer comes back to the strand.
    asio::post(server_->pool, [self = shared_from_this(), request = std::move(request)]() mutable {
      Response response = self->handle(request);
      asio::post(self->stream_.get_executor(),
                 [self, response = std::move(response)]() mutable {
                   self->send(std::move(response), false);
                 });
    });
  }

  // A spool file the handler did not take over is removed before the answer
  // leaves, so a client that sees the answer never sees the file.
  Response handle(Request& request) {
    Response response = [&] {
      try {
        return server_->router.handle(request);
      } catch (const std::exception& e) {
        spdlog::error("handler threw: {}", e.what());
        return empty_response(500);
      }
    }();
    request.spooled_body.reset();
    return response;
  }

  void send_text(int status, std::string text, bool close_after) {
    send(text_response(status, std::move(text)), close_after);
  }

  template <class Message>
  void fill(Message& m, const Response& r, bool close_after) {
    for (const auto& [name, value] : r.headers.entries()) m.insert(name, value);
    m.keep_alive(!close_after);
  }

  void send(Response response, bool close_after) {
    if (!keep_alive_) close_after = true;
    const auto status = static_cast<http::status>(response.status);
    const unsigned version = 11;
    stream_.expires_after(options().body_timeout);
    if (head_ || status_has_no_body(response.status)) {
      auto m = std::make_shared<http::response<http::empty_body>>(status, version);
      fill(*m, response, close_after);
      if (!status_has_no_body(response.status)) m->content_length(response.body_size());
      write(std::move(m), close_after);
    } else if (response.file) {
      auto m = std::make_shared<http::response<http::empty_body>>(status, version);
      fill(*m, response, close_after);
      m->content_length(response.file->length);
      // Corked, the header leaves in the same segments as the file's first
      // bytes instead of as a packet of its own.
      set_cork(true);
      http::async_write(stream_, *m,
                        [self = shared_from_this(), m, file = response.file, close_after](
                            beast::error_code ec, size_t) {
                          if (ec) return self->close();
                          self->send_file(file, file->offset, file->length, close_after);
                        });
    } else {
      auto m = std::make_shared<http::response<http::string_body>>(status, version);
      fill(*m, response, close_after);
      m->body() = std::move(response.body);
      m->content_length(m->body().size());
      write(std::move(m), close_after);
    }
  }

  template <class Message>
  void write(std::shared_ptr<Message> message, bool close_after) {
    http::async_write(stream_, *message,
                      [self = shared_from_this(), message, close_after](beast::error_code ec,
                                                                        size_t) {
                        if (ec) return self->close();
                        self->after_write(close_after);
                      });
  }

  void set_cork(bool on) {
    int value = on ? 1 : 0;
    ::setsockopt(stream_.socket().native_handle(), IPPROTO_TCP, TCP_CORK, &value, sizeof value);
  }

  void after_write(bool close_after) {
    if (close_after) return drain_and_close();
    read_header(false);
  }

  // File bodies go from the page cache to the socket with sendfile, without
  // passing through our memory; when the socket is full we wait for it to
  // drain, bounded by the body time-out.
  void send_file(std::shared_ptr<const FileSlice> file, uint64_t offset, uint64_t remaining,
                 bool close_after) {
    auto& socket = stream_.socket();
    if (!non_blocking_) {
      beast::error_code ec;
      socket.native_non_blocking(true, ec);
      non_blocking_ = true;
    }
    while (remaining > 0) {
      off_t position = static_cast<off_t>(offset);
      ssize_t n = ::sendfile(socket.native_handle(), file->fd, &position,
                             std::min<uint64_t>(remaining, kSendfileChunk));
      if (n > 0) {
        offset += static_cast<uint64_t>(n);
        remaining -= static_cast<uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        write_timer_.expires_after(options().body_timeout);
        write_timer_.async_wait([self = shared_from_this()](beast::error_code e) {
          if (!e) self->close();
        });
        socket.async_wait(tcp::socket::wait_write,
                          [self = shared_from_this(), file, offset, remaining,
                           close_after](beast::error_code e) {
                            self->write_timer_.cancel();
                            if (e) return self->close();
                            self->send_file(file, offset, remaining, close_after);
                          });
        return;
      }
      // A file that shrank under us cannot honour its content-length.
      return close();
    }
    set_cork(false);
    after_write(close_after);
  }

  // After refusing a request whose body we did not read, closing at once
  // would reset the connection and could destroy the answer in flight; read
  // and drop what the client still sends for a moment first.
  void drain_and_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drained_ = 0;
    drain();
  }

  void drain() {
    stream_.expires_after(std::chrono::seconds(2));
    stream_.async_read_some(asio::buffer(scratch_),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > (8u << 20)) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  HttpServer::Impl* server_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::request_parser<http::file_body>> file_parser_;
  std::shared_ptr<SpooledBody> spooled_;
  std::string path_;
  std::string query_;
  RouteMatch route_;
  // The caller the header check looked up, for the request it checked.
  std::optional<std::optional<domain::User>> caller_;
  bool head_ = false;
  bool keep_alive_ = true;
  size_t drained_ = 0;
  bool non_blocking_ = false;
  std::array<char, 16384> scratch_{};
  asio::steady_timer write_timer_{stream_.get_executor()};
};

}  // namespace

void HttpServer::Impl::accept() {
  asio::io_context& target = *contexts[next_context++ % contexts.size()];
  acceptor.async_accept(target, [this](beast::error_code ec, tcp::socket socket) {
    on_accept(ec, std::move(socket));
  });
}

void HttpServer::Impl::on_accept(beast::error_code ec, tcp::socket socket) {
  if (ec == asio::error::operation_aborted || stopped) return;
  if (ec) {
    if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument ||
        ec == asio::error::not_socket) {
      std::lock_guard lock(fatal_mutex);
      fatal_error = "accept failed: " + ec.message();
      stop_contexts();
      return;
    }
    // Out of descriptors and the like pass; try again shortly.
    spdlog::warn("accept failed: {}", ec.message());
    retry_timer.expires_after(std::chrono::milliseconds(100));
    retry_timer.async_wait([this](beast::error_code e) {
      if (!e) accept();
    });
    return;
  }
  if (connections.load() >= options.max_connections) {
    beast::error_code ignored;
    socket.close(ignored);
  } else {
    // Answers go out in a few writes (header, file chunks); without this the
    // last small segment waits for the peer's delayed acknowledgement.
    socket.set_option(tcp::no_delay(true), ec);
    std::make_shared<Session>(std::move(socket), this)->start();
  }
  accept();
}

HttpServer::HttpServer(Router router, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(router), options)) {}

HttpServer::~HttpServer() {
  impl_->pool.stop();
  impl_->pool.join();
}

std::expected<void, std::string> HttpServer::serve(int listening_fd) {
  Impl& impl = *impl_;
  if (impl.served) {
    ::close(listening_fd);
    return std::unexpected("this server has already served");
  }
  impl.served = true;
  sockaddr_storage address{};
  socklen_t length = sizeof(address);
  if (::getsockname(listening_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    std::string text = std::string("not a socket: ") + std::strerror(errno);
    ::close(listening_fd);
    return std::unexpected(text);
  }
  beast::error_code ec;
  impl.acceptor.assign(address.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), listening_fd, ec);
  if (ec) {
    ::close(listening_fd);
    return std::unexpected("cannot serve on this socket: " + ec.message());
  }
  impl.acceptor.non_blocking(true, ec);
  if (impl.stopped) return {};
  impl.accept();
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> keep_running;
  for (auto& c : impl.contexts) keep_running.push_back(asio::make_work_guard(*c));
  std::vector<std::thread> threads;
  for (size_t i = 1; i < impl.contexts.size(); ++i)
    threads.emplace_back([context = impl.contexts[i].get()] { context->run(); });
  for (const Router::StartTask& task : impl.router.start_tasks())
    asio::post(*impl.contexts.front(), [&impl, &task] { task(impl.runtime); });
  impl.contexts.front()->run();
  // The first context stops on stop() or a fatal error; take the rest along.
  impl.stop_contexts();
  for (auto& t : threads) t.join();
  impl.acceptor.close(ec);
  impl.pool.stop();
  impl.pool.join();
  std::lock_guard lock(impl.fatal_mutex);
  if (!impl.fatal_error.empty()) return std::unexpected(impl.fatal_error);
  return {};
}

void HttpServer::stop() {
  impl_->stopped = true;
  impl_->stop_contexts();
}

}  // namespace tamrisk::server
