#include "server/http_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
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

constexpr size_t kFileChunk = 65'536;
constexpr const char* kBodyLimitText = "Failed to buffer the request body: length limit exceeded";

// Streams a FileSlice in chunks of 64 KiB with pread, so several answers can
// read one descriptor and a range needs no seek state.
struct SliceBody {
  using value_type = std::shared_ptr<const FileSlice>;

  static std::uint64_t size(const value_type& v) { return v ? v->length : 0; }

  class writer {
   public:
    using const_buffers_type = asio::const_buffer;

    template <bool isRequest, class Fields>
    writer(const http::header<isRequest, Fields>&, const value_type& v) : slice_(v) {}

    void init(beast::error_code& ec) {
      position_ = slice_->offset;
      remaining_ = slice_->length;
      buffer_.resize(std::min<uint64_t>(remaining_, kFileChunk));
      ec = {};
    }

    boost::optional<std::pair<const_buffers_type, bool>> get(beast::error_code& ec) {
      if (remaining_ == 0) {
        ec = {};
        return boost::none;
      }
      size_t want = std::min<uint64_t>(remaining_, buffer_.size());
      ssize_t n = ::pread(slice_->fd, buffer_.data(), want, static_cast<off_t>(position_));
      if (n <= 0) {
        // A file that shrank under us cannot honour its content-length.
        ec = n < 0 ? beast::error_code(errno, beast::system_category())
                   : beast::error_code(EIO, beast::system_category());
        return boost::none;
      }
      position_ += static_cast<uint64_t>(n);
      remaining_ -= static_cast<uint64_t>(n);
      ec = {};
      return std::make_pair(asio::const_buffer(buffer_.data(), static_cast<size_t>(n)),
                            remaining_ > 0);
    }

   private:
    value_type slice_;
    uint64_t position_ = 0;
    uint64_t remaining_ = 0;
    std::vector<char> buffer_;
  };
};

bool status_has_no_body(int status) { return status < 200 || status == 204 || status == 304; }

}  // namespace

struct HttpServer::Impl {
  Impl(Router r, ServerOptions o)
      : router(std::move(r)), options(o), pool(std::max(1u, o.worker_threads)) {}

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
  asio::io_context io;
  asio::thread_pool pool;
  tcp::acceptor acceptor{io};
  asio::steady_timer retry_timer{io};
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
    uint64_t limit = server_->router.body_limit(path_);
    if (auto declared = parser_->content_length(); declared && *declared > limit)
      return send_text(413, kBodyLimitText, true);
    parser_->body_limit(limit);
    if (parser_->is_done()) return dispatch();
    auto expect = header[http::field::expect];
    if (beast::iequals(expect, "100-continue")) {
      static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(options().body_timeout);
      asio::async_write(stream_, asio::buffer(kContinue),
                        [self = shared_from_this()](beast::error_code e, size_t) {
                          if (e) return self->close();
                          self->read_body();
                        });
      return;
    }
    read_body();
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

  void dispatch() {
    auto message = parser_->release();
    Request request;
    request.method = std::string(message.method_string());
    request.target = std::string(message.target());
    request.path = std::move(path_);
    request.query = std::move(query_);
    request.version = static_cast<int>(message.version());
    for (const auto& field : message)
      request.headers.add(std::string(field.name_string()), std::string(field.value()));
    request.body = std::move(message.body());
    // The socket is not touched while the handler runs, so the read-ahead
    // buffer stays ours; only the answer comes back to the strand.
    asio::post(server_->pool, [self = shared_from_this(), request = std::move(request)]() mutable {
      Response response;
      try {
        response = self->server_->router.handle(request);
      } catch (const std::exception& e) {
        spdlog::error("handler threw: {}", e.what());
        response = empty_response(500);
      }
      asio::post(self->stream_.get_executor(),
                 [self, response = std::move(response)]() mutable {
                   self->send(std::move(response), false);
                 });
    });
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
      auto m = std::make_shared<http::response<SliceBody>>(status, version);
      fill(*m, response, close_after);
      m->body() = response.file;
      m->content_length(response.file->length);
      write(std::move(m), close_after);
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
                        if (close_after) return self->drain_and_close();
                        self->read_header(false);
                      });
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
  std::string path_;
  std::string query_;
  bool head_ = false;
  bool keep_alive_ = true;
  size_t drained_ = 0;
  std::array<char, 16384> scratch_{};
};

}  // namespace

void HttpServer::Impl::accept() {
  acceptor.async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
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
      io.stop();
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
  std::vector<std::thread> threads;
  for (unsigned i = 1; i < std::max(1u, impl.options.io_threads); ++i)
    threads.emplace_back([&impl] { impl.io.run(); });
  impl.io.run();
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
  impl_->io.stop();
}

}  // namespace tamrisk::server
