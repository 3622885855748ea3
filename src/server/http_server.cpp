#include "server/http_server.h"

#include <malloc.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>

#include <spdlog/spdlog.h>

#include "platform/large_pages.h"
#include "server/answer_buffers.h"
#include "server/body_spool.h"
#include "server/connection_registry.h"
#include "server/error.h"
#include "server/messages.h"
#include "store/pool.h"

namespace tamrisk::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kSendfileChunk = 1u << 20;
constexpr const char* kBodyLimitText = "Failed to buffer the request body: length limit exceeded";
constexpr const char* kBusyText = "Service Unavailable: too many request bodies at once";
// Descriptors left to everything else of the process (database, blobs, log).
constexpr rlim_t kSpareDescriptors = 128;
// A read buffer that grew past this for one request is not kept for the next.
constexpr size_t kKeptReadBuffer = 64 * 1024;
// The most read at once into a body held in memory.
constexpr size_t kBodyPiece = 256 * 1024;
// A spooled body longer than a socket's default buffer and this long at most
// has its socket made to hold it whole.
constexpr uint64_t kSocketBufferBefore = 128 * 1024;
constexpr uint64_t kWholeInSocket = 4 << 20;
// Allocations of this size and more are mapped on their own.
constexpr size_t kOwnPages = 1u << 20;
// Free memory at the top of a heap is kept up to this much.
constexpr size_t kKeptHeapTop = 4u << 20;

bool status_has_no_body(int status) { return status < 200 || status == 204 || status == 304; }

// Every connection holds a descriptor: the soft limit goes up to the hard
// one, and the answer is what the connections may use of it.
size_t descriptors_for_connections() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return SIZE_MAX;
  if (limit.rlim_cur != limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return limit.rlim_cur > 2 * kSpareDescriptors ? limit.rlim_cur - kSpareDescriptors
                                                : limit.rlim_cur / 2;
}

// Connections are counted per address; an IPv4 client reaching a dual-stack
// socket counts as its IPv4 address.
std::string peer_of(const tcp::socket& socket) {
  beast::error_code ec;
  auto endpoint = socket.remote_endpoint(ec);
  if (ec) return {};
  asio::ip::address address = endpoint.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address.to_string();
}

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

  // After a burst of large bodies the allocator keeps their pages; this
  // hands the free ones back to the system, on a worker. Once now, and
  // twice more a little later: the burst's connections free the rest of
  // what they had (buffers, heads) as they close, which takes a while when
  // hundreds of them close at once.
  void give_back_memory() {
    if (stopped) return;  // sessions also end as the server is taken down
    // The server's own figure of what the bodies took, whatever the
    // allocator made of it.
    spdlog::debug("request bodies held at most {} bytes at once in the burst just over",
                  registry->last_burst_peak());
    asio::post(pool, [] {
      drop_answer_buffers();
      ::malloc_trim(0);
    });
    for (auto delay : {std::chrono::seconds(1), std::chrono::seconds(4)})
      runtime.run_after(delay, [] { ::malloc_trim(0); });
  }

  void accept();
  void on_accept(beast::error_code ec, tcp::socket socket);

  Router router;
  ServerOptions options;
  std::atomic<bool> stopped{false};
  bool served = false;
  std::mutex fatal_mutex;
  std::string fatal_error;
  // Made by serve(), once the descriptor limit is known.
  std::optional<ConnectionRegistry> registry;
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

// An answer on its way out: the head's bytes, then the body's (in memory or
// a slice of a file), and how far each went.
struct Outgoing {
  std::string head;
  std::string body;
  std::shared_ptr<const FileSlice> file;
  uint64_t body_size = 0;
  size_t head_sent = 0;
  uint64_t body_sent = 0;
  bool close_after = false;
  bool failed = false;
  bool done() const { return head_sent == head.size() && body_sent == body_size; }

  Outgoing() = default;
  Outgoing(Outgoing&&) = default;
  Outgoing& operator=(Outgoing&&) = default;
  // The body's memory, already written once, goes to the next large answer.
  ~Outgoing() { keep_answer_buffer(std::move(body)); }
};

class Session final : public TrackedConnection, public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket&& socket, HttpServer::Impl* server, std::string peer)
      : stream_(std::move(socket)), server_(server), peer_(std::move(peer)) {}
  // The registry hears of it first of all, so it never sees a half-destroyed
  // session; the bodies' memory is freed just before, so that the memory
  // handed back after a burst includes it.
  ~Session() override {
    std::string().swap(body_);
    parser_.reset();
    request_.reset();
    buffer_.clear();
    buffer_.shrink_to_fit();
    if (server_->registry->leave(*this)) server_->give_back_memory();
  }

  void start() {
    // Answers are written without waiting (push), sendfile included.
    beast::error_code ignored;
    stream_.socket().native_non_blocking(true, ignored);
    asio::dispatch(stream_.get_executor(),
                   beast::bind_front_handler(&Session::read_header, shared_from_this(), true));
  }

 private:
  const ServerOptions& options() const { return server_->options; }

  void shed() override {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->is_waiting()) self->close();
    });
  }

  // The deadline of a body or answer `moved` bytes into it: the grace,
  // then a second for every min_transfer_rate bytes.
  Clock::time_point transfer_deadline(uint64_t moved) const {
    const uint64_t rate = std::max<uint64_t>(1, options().min_transfer_rate);
    return transfer_started_ + options().body_timeout +
           std::chrono::milliseconds(moved / rate * 1000 + moved % rate * 1000 / rate);
  }

  void read_header(bool first) {
    parser_.emplace();
    chunk_parser_.reset();
    request_.reset();
    spool_.reset();
    spooled_.reset();
    std::string().swap(body_);
    if (buffer_.size() == 0 && buffer_.capacity() > kKeptReadBuffer) buffer_.shrink_to_fit();
    parser_->header_limit(static_cast<std::uint32_t>(options().header_limit));
    // The real limit is known only once the path is; see on_header.
    parser_->body_limit(boost::none);
    waiting(true);
    // One deadline for the whole head, however its bytes trickle in.
    stream_.expires_after(first ? options().header_timeout : options().idle_timeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Session::on_header, shared_from_this()));
  }

  void on_header(beast::error_code ec, size_t) {
    waiting(false);
    if (ec) {
      if (ec == http::error::header_limit)
        return send_text(431, "Request Header Fields Too Large", true);
      if (ec.category() == beast::error_code(http::error::end_of_stream).category() &&
          ec != http::error::end_of_stream && ec != http::error::partial_message)
        return send_text(400, "Bad Request", true);
      return close();
    }
    auto& header = parser_->get();
    request_.emplace(request_head(header));
    request_->peer = peer_;
    split_target(request_->target, request_->path, request_->query);
    head_ = header.method() == http::verb::head;
    keep_alive_ = header.keep_alive();
    // Matched once; the body limit, the head check, the spooler, the
    // inline rule and the handler all read this match.
    request_->route = server_->router.match(request_->method, request_->path);
    const uint64_t limit = request_->route.facts->body_limit;
    if (auto declared = parser_->content_length(); declared && *declared > limit)
      return send_text(413, kBodyLimitText, true);
    if (parser_->is_done()) return dispatch();
    // A body that came whole with its head goes on to the route's layers,
    // which judge the whole request; an upload's head is checked first
    // whatever came with it.
    if (body_at_hand() && limit <= kDefaultBodyLimit) return start_body(limit);
    // The body is still to come: whoever the head check turns away is
    // turned away before any of it is read. The caller the check finds
    // stays on the request and serves the whole of it. The check is a short
    // read of the store (the session), made here unless it would wait, as
    // a short read's handler is.
    if (auto checked = without_waiting([&] { return server_->router.check_header(*request_); })) {
      if (*checked) return send(std::move(**checked), true);
      return start_body(limit);
    }
    asio::post(server_->pool, [self = shared_from_this(), limit] {
      std::optional<Response> refusal = self->server_->router.check_header(*self->request_);
      asio::post(self->stream_.get_executor(), [self, refusal = std::move(refusal), limit]() mutable {
        if (refusal) return self->send(std::move(*refusal), true);
        self->start_body(limit);
      });
    });
  }

  bool body_at_hand() const {
    auto length = parser_->content_length();
    return !parser_->chunked() && length && *length <= buffer_.size();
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

  // The body goes to the route's spool file or into memory, where it counts
  // against the budget all connections share.
  void start_body(uint64_t limit) {
    const bool chunked = parser_->chunked();
    const uint64_t length = chunked ? 0 : parser_->content_length().value_or(0);
    // Asked now: a chunked body to a spool file takes the parser away below.
    const bool at_hand = body_at_hand();
    if (const auto& folder = request_->route.facts->spool_folder; !folder.empty()) {
      auto made = BodySpool::create(folder, stream_.get_executor(), server_->pool);
      if (!made) {
        spdlog::error("{}", made.error());
        return send_store_failure(false);
      }
      spool_ = std::move(made->spool);
      spooled_ = std::move(made->body);
      // The client sends a body of a few MiB at once instead of waiting for
      // the window to open piece by piece as the spool takes them. Only
      // once the head check let the request in: the kernel would hold that
      // much for any caller. The system caps the size at its own limit for
      // sockets.
      if (!chunked && length > kSocketBufferBefore && length <= kWholeInSocket) {
        const int size = static_cast<int>(length);
        ::setsockopt(stream_.socket().native_handle(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
      }
    } else if (!server_->registry->hold(*this, chunked ? limit : length)) {
      Response busy = text_response(503, kBusyText);
      busy.headers.set("retry-after", "1");
      return send(std::move(busy), true);
    }
    body_length_ = length;
    body_received_ = 0;
    void (Session::*read)() = nullptr;
    if (chunked) {
      if (spool_) {
        chunk_parser_.emplace(std::move(*parser_));
        parser_.reset();
        chunk_parser_->body_limit(limit);
        read = &Session::read_spooled_chunks;
      } else {
        parser_->body_limit(limit);
        read = &Session::read_chunks;
      }
    } else {
      // A body of megabytes (a sync pack) would meet a page fault at every
      // 4 KiB it fills.
      if (!spool_) platform::reserve_on_large_pages(body_, length);
      read = spool_ ? &Session::read_spooled : &Session::read_sized;
    }
    transfer_started_ = Clock::now();
    waiting(true);
    if (at_hand) return (this->*read)();
    continue_then(request_->headers.get("expect").value_or(""), read);
  }

  // A client that asked for "100 Continue" gets it before its body is read.
  void continue_then(std::string_view expect, void (Session::*read)()) {
    if (!beast::iequals(expect, "100-continue")) return (this->*read)();
    static const std::string kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    stream_.expires_at(transfer_deadline(0));
    asio::async_write(stream_, asio::buffer(kContinue),
                      [self = shared_from_this(), read](beast::error_code e, size_t) {
                        if (e) return self->close();
                        ((*self).*read)();
                      });
  }

  // The part of the body that came in with the head (or the request before).
  size_t take_read_ahead(char* into, size_t room) {
    const size_t take = std::min<size_t>(buffer_.size(), room);
    if (take == 0) return 0;
    std::memcpy(into, buffer_.data().data(), take);
    buffer_.consume(take);
    body_received_ += take;
    return take;
  }

  // A body of declared length, straight into its string as it arrives: the
  // room is reserved once, but only what came (and the piece being read)
  // takes memory.
  void read_sized() {
    body_.resize(body_received_);
    const size_t ahead = std::min<size_t>(buffer_.size(), body_length_ - body_received_);
    if (ahead > 0) {
      body_.append(static_cast<const char*>(buffer_.data().data()), ahead);
      buffer_.consume(ahead);
      body_received_ += ahead;
    }
    if (body_received_ == body_length_) {
      request_->body = std::move(body_);
      return dispatch();
    }
    const size_t piece = std::min<size_t>(body_length_ - body_received_, kBodyPiece);
    // Grown without filling: the read below writes what the body keeps.
    body_.resize_and_overwrite(body_received_ + piece, [](char*, size_t n) { return n; });
    stream_.expires_at(transfer_deadline(body_received_));
    stream_.async_read_some(asio::buffer(body_.data() + body_received_, piece),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->close();
                              self->body_received_ += n;
                              self->read_sized();
                            });
  }

  void read_chunks() {
    stream_.expires_at(transfer_deadline(parser_->get().body().size()));
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, size_t) {
                            if (ec == http::error::body_limit)
                              return self->send_text(413, kBodyLimitText, true);
                            if (ec) return self->close();
                            if (!self->parser_->is_done()) return self->read_chunks();
                            self->request_->body = std::move(self->parser_->get().body());
                            self->dispatch();
                          });
  }

  // A body of declared length into its spool file, a buffer at a time.
  void read_spooled() {
    std::span<char> room = spool_->buffer();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(room.size(), body_length_ - body_received_));
    if (const size_t taken = take_read_ahead(room.data(), want))
      return spooled_piece(taken, body_received_ == body_length_, &Session::read_spooled);
    stream_.expires_at(transfer_deadline(body_received_));
    stream_.async_read_some(asio::buffer(room.data(), want),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              if (ec) return self->abandon_spool();
                              self->body_received_ += n;
                              self->spooled_piece(n, self->body_received_ == self->body_length_,
                                                  &Session::read_spooled);
                            });
  }

  // The piece just read into the spool's buffer; `next` reads the one
  // after. The body's last piece goes to the file without waiting for a
  // buffer to read into, so the flush need not wait for the digest to give
  // one back.
  void spooled_piece(size_t n, bool last, void (Session::*next)()) {
    if (last) {
      spool_->commit(n, nullptr);
      return finish_spool();
    }
    spool_->commit(n, [self = shared_from_this(), next] { ((*self).*next)(); });
  }

  // A chunked body into its spool file: the parser takes the chunks apart
  // straight into the spool's buffer.
  void read_spooled_chunks() {
    std::span<char> room = spool_->buffer();
    auto& body = chunk_parser_->get().body();
    body.data = room.data();
    body.size = room.size();
    stream_.expires_at(transfer_deadline(body_received_));
    http::async_read_some(
        stream_, buffer_, *chunk_parser_,
        [self = shared_from_this(), room_size = room.size()](beast::error_code ec, size_t) {
          if (ec == http::error::need_buffer) ec = {};
          if (ec == http::error::body_limit) {
            self->drop_spool();
            return self->send_text(413, kBodyLimitText, true);
          }
          if (ec) return self->abandon_spool();
          const size_t got = room_size - self->chunk_parser_->get().body().size;
          self->body_received_ += got;
          self->spooled_piece(got, self->chunk_parser_->is_done(), &Session::read_spooled_chunks);
        });
  }

  void finish_spool() {
    waiting(false);
    spool_->finish([self = shared_from_this()](std::expected<std::string, std::string> hash) {
      std::shared_ptr<BodySpool> spool = std::move(self->spool_);
      if (!hash) {
        spdlog::error("{}", hash.error());
        self->spooled_.reset();
        return self->send_store_failure(spool->out_of_space());
      }
      self->spooled_->size = self->body_received_;
      self->spooled_->sha256 = std::move(*hash);
      self->spooled_->flush = [spool = std::move(spool)] { return spool->wait_flushed(); };
      self->request_->spooled_body = std::move(self->spooled_);
      self->dispatch();
    });
  }

  // The partial file goes now, not whenever this connection is released.
  void drop_spool() {
    spool_.reset();
    spooled_.reset();
  }

  void abandon_spool() {
    drop_spool();
    close();
  }

  void dispatch() {
    waiting(false);
    Request request = std::move(*request_);
    request_.reset();
    const RunsOn runs_on = request.route.facts->runs_on;
    if (runs_on == RunsOn::IoThread) {
      Response response = handle(request);
      return send(std::move(response), false);
    }
    if (runs_on == RunsOn::IoThreadUnlessWaiting) {
      if (std::optional<Response> response = handle_without_waiting(request))
        return send(std::move(*response), false);
    }
    // The socket is not touched by this thread while the handler runs, so
    // the read-ahead buffer stays ours.
    // The answer leaves from the worker too, as far as the socket takes it
    // at once: the client need not wait for this connection's thread to
    // wake, which comes back only for the rest and the next request.
    asio::post(server_->pool, [self = shared_from_this(), request = std::move(request)]() mutable {
      auto out = std::make_shared<Outgoing>(self->prepare(self->handle(request), false));
      self->push(*out);
      // An answer that left whole leaves the connection waiting on its
      // client from now on, not once its thread comes round: a newcomer at
      // a limit may take its place at once.
      if (out->done() && !out->failed && !out->close_after) self->waiting(true);
      asio::post(self->stream_.get_executor(),
                 [self, out = std::move(out)]() mutable { self->finish_answer(std::move(out)); });
    });
  }

  // The answer made here, or none when the handler would have had to wait
  // for a connection: nothing of the request was answered or kept then
  // (its borrows were given back as it unwound), and it goes to the
  // workers as it stands.
  std::optional<Response> handle_without_waiting(Request& request) {
    return without_waiting([&] { return handle(request); });
  }

  // What `work` answers on this thread, or none when it would have had to
  // wait for a connection of the store.
  template <class Work>
  static std::optional<std::invoke_result_t<Work>> without_waiting(Work work) {
    try {
      pool::NoWaiting here;
      return work();
    } catch (const pool::WouldWait&) {
      return std::nullopt;
    }
  }

  // A spool file the handler did not take over is removed before the answer
  // leaves, so a client that sees the answer never sees the file; the body's
  // memory is given back then too.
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
    std::string().swap(request.body);
    if (server_->registry->release(*this)) server_->give_back_memory();
    return response;
  }

  // A body that could not be written is answered as the handlers answer a
  // failed write, in the user's language; the log has the cause.
  void send_store_failure(bool out_of_space) {
    send(error::into_response(error::unwritten_body(out_of_space)), true);
  }

  void send_text(int status, std::string text, bool close_after) {
    send(text_response(status, std::move(text)), close_after);
  }

  // Answers from the connection's own thread (refusals, inline handlers).
  void send(Response response, bool close_after) {
    waiting(false);
    auto out = std::make_shared<Outgoing>(prepare(std::move(response), close_after));
    push(*out);
    finish_answer(std::move(out));
  }

  // The answer's bytes as the wire carries them: the head as the HTTP
  // library writes it, then the body unless none may follow.
  Outgoing prepare(Response response, bool close_after) {
    if (!keep_alive_) close_after = true;
    transfer_started_ = Clock::now();
    http::response<http::empty_body> head(static_cast<http::status>(response.status), 11);
    for (const auto& [name, value] : response.headers.entries()) head.insert(name, value);
    head.keep_alive(!close_after);
    const bool no_body = status_has_no_body(response.status);
    if (!no_body) head.content_length(response.body_size());
    Outgoing out;
    out.head = head_bytes(head);
    out.close_after = close_after;
    if (head_ || no_body) return out;
    out.body_size = response.body_size();
    if (response.file) out.file = std::move(response.file);
    else out.body = std::move(response.body);
    return out;
  }

  static std::string head_bytes(http::response<http::empty_body>& head) {
    http::response_serializer<http::empty_body> serializer(head);
    serializer.split(true);
    std::string out;
    beast::error_code ec;
    while (!ec && !serializer.is_header_done()) {
      serializer.next(ec, [&](beast::error_code&, const auto& buffers) {
        for (auto piece : beast::buffers_range_ref(buffers))
          out.append(static_cast<const char*>(piece.data()), piece.size());
        serializer.consume(beast::buffer_bytes(buffers));
      });
    }
    return out;
  }

  // Writes what the socket takes right now, never waiting; any thread may
  // call it while the connection has nothing else in flight. A head before
  // a file leaves with the file's first bytes (MSG_MORE); a head and a
  // body in memory leave in one call.
  void push(Outgoing& out) {
    const int fd = stream_.socket().native_handle();
    constexpr int kFlags = MSG_DONTWAIT | MSG_NOSIGNAL;
    while (!out.done()) {
      ssize_t n;
      const size_t head_left = out.head.size() - out.head_sent;
      const uint64_t body_left = out.body_size - out.body_sent;
      if (head_left > 0 && !out.file && body_left > 0) {
        iovec parts[2] = {{out.head.data() + out.head_sent, head_left},
                          {out.body.data() + out.body_sent, static_cast<size_t>(body_left)}};
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = 2;
        n = ::sendmsg(fd, &message, kFlags);
      } else if (head_left > 0) {
        n = ::send(fd, out.head.data() + out.head_sent, head_left,
                   kFlags | (body_left > 0 ? MSG_MORE : 0));
      } else if (out.file) {
        off_t position = static_cast<off_t>(out.file->offset + out.body_sent);
        n = ::sendfile(fd, out.file->fd, &position, std::min<uint64_t>(body_left, kSendfileChunk));
        // A file that shrank under us cannot honour its content-length.
        if (n == 0) n = -1, errno = EIO;
      } else {
        n = ::send(fd, out.body.data() + out.body_sent, static_cast<size_t>(body_left), kFlags);
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (n < 0) {
        out.failed = true;
        return;
      }
      const size_t to_head = std::min<size_t>(static_cast<size_t>(n), head_left);
      out.head_sent += to_head;
      out.body_sent += static_cast<uint64_t>(n) - to_head;
    }
  }

  // On the connection's thread: the rest of the answer as the socket makes
  // room, within the answer's deadline, then the next request.
  void finish_answer(std::shared_ptr<Outgoing> out) {
    if (out->failed) return close();
    if (out->done()) return after_write(out->close_after);
    write_timer_.expires_at(transfer_deadline(out->head_sent + out->body_sent));
    write_timer_.async_wait([self = shared_from_this()](beast::error_code e) {
      if (!e) self->close();
    });
    stream_.socket().async_wait(tcp::socket::wait_write,
                                [self = shared_from_this(), out](beast::error_code e) mutable {
                                  self->write_timer_.cancel();
                                  if (e) return self->close();
                                  self->push(*out);
                                  self->finish_answer(std::move(out));
                                });
  }

  void after_write(bool close_after) {
    if (close_after) return drain_and_close();
    read_header(false);
  }

  // After refusing a request whose body we did not read, closing at once
  // would reset the connection and could destroy the answer in flight; read
  // and drop what the client still sends for a moment first.
  void drain_and_close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    drained_ = 0;
    buffer_.clear();
    waiting(true);
    drain();
  }

  void drain() {
    stream_.expires_after(std::chrono::seconds(2));
    stream_.async_read_some(buffer_.prepare(16384),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > (8u << 20)) return self->close();
                              self->drain();
                            });
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  HttpServer::Impl* server_;
  const std::string peer_;
  beast::flat_buffer buffer_;
  // The head, and a chunked body held in memory.
  std::optional<http::request_parser<http::string_body>> parser_;
  // A chunked body going to a spool file.
  std::optional<http::request_parser<http::buffer_body>> chunk_parser_;
  std::optional<Request> request_;
  std::string body_;  // a body of declared length, while it is read
  uint64_t body_length_ = 0;
  uint64_t body_received_ = 0;
  std::shared_ptr<BodySpool> spool_;
  std::shared_ptr<SpooledBody> spooled_;
  Clock::time_point transfer_started_;
  bool head_ = false;
  bool keep_alive_ = true;
  size_t drained_ = 0;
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
  // Answers go out in a few writes (header, file chunks); without this the
  // last small segment waits for the peer's delayed acknowledgement.
  socket.set_option(tcp::no_delay(true), ec);
  std::string peer = peer_of(socket);
  auto session = std::make_shared<Session>(std::move(socket), this, peer);
  if (registry->admit(session, std::move(peer))) session->start();
  accept();
}

HttpServer::HttpServer(Router router, ServerOptions options)
    : impl_(std::make_shared<Impl>(std::move(router), options)) {}

HttpServer::~HttpServer() {
  impl_->stopped = true;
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
  // sendfile has no MSG_NOSIGNAL: without this, a client that hangs up in
  // the middle of a download would end the whole process with SIGPIPE.
  ::signal(SIGPIPE, SIG_IGN);
  // Bodies of a mebibyte and more get pages of their own, which go back to
  // the system as soon as the body is freed. Left to itself the allocator
  // raises this bound after the first such body is freed, and serves the
  // next ones from its heaps, which keep their pages.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPages));
  // Fixing that bound also fixes the one for handing back the free top of a
  // heap at its default of 128 KiB: the heaps of the worker threads then
  // shrink and grow again on nearly every request, each time with a fault
  // for every page and a flush of every processor's address cache. The free
  // memory after a burst still goes back (give_back_memory).
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(kKeptHeapTop));
  impl.registry.emplace(ConnectionLimits{
      .connections = std::min(impl.options.max_connections, descriptors_for_connections()),
      .connections_per_peer = impl.options.max_connections_per_peer,
      .body_bytes = impl.options.buffered_body_budget,
  });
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
