// The one HTTP client of the program: every outgoing request (the outside
// services, the sync relay, subscribed calendars) is one exchange of this
// client over libcurl. An exchange is one request and its answer: no retry,
// and redirects are never followed (a caller that follows them, as the feed
// fetch does, reads Answer::location and judges the next address itself).
//
// Certificate checks are never turned off; a client trusts the platform's CA
// store, plus the file of ClientOptions::ca_file when one is given. Failure
// texts never hold the request's address: a request may carry a service key
// in its query. What an answer's body may cost is bounded by the request
// (body_limit), so a peer cannot make the program hold more than the caller
// allows. Clients are cheap: make one per call; a client may be used by one
// thread at a time.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tamrisk::http {

// What a failed request reads of an answer at most, unless it asks for more.
inline constexpr size_t kDefaultBodyLimit = 8 * 1024 * 1024;

// Where a success answer's body goes as it arrives, in place of
// Answer::body (which then stays empty): for a body that is read while it
// comes. `expect` hears the length the answer declared (0 for none) before
// the first piece.
struct BodySink {
  std::function<void(uint64_t length)> expect;
  std::function<void(std::string_view piece)> take;
};

struct Request {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // A body the caller keeps alive until send returns, sent in place of
  // `body` without a copy (a sync pack runs to tens of MiB).
  std::optional<std::string_view> borrowed_body;
  // Replaces the client's time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // An answer body longer than this fails with TooLarge (a success whose
  // declared length is longer fails before its body is read), or, with
  // `cut_long_body`, is kept up to this many bytes.
  size_t body_limit = kDefaultBodyLimit;
  bool cut_long_body = false;
  // The room curl reads into and sends from, each way, when not its own
  // (16 KiB and 64 KiB): a body of megabytes then takes a few large calls
  // rather than a thousand small ones. curl bounds the sizes it takes.
  size_t transfer_buffer = 0;
  // Within body_limit; the limit counts the pieces it takes.
  BodySink* body_sink = nullptr;
  // A success answer (2xx) whose body the caller does not need.
  bool skip_success_body = false;
  // Any other answer's body is not needed either: it is not read, except
  // that a redirect's is read and dropped, for its Location to be taken in.
  bool skip_failure_body = false;
  // "host:port:address[,address…]": this request reaches the host only at
  // these addresses, whatever a resolver would say now.
  std::vector<std::string> pinned_addresses;
};

struct Answer {
  long status = 0;
  std::string content_type;  // as sent, "" when none
  std::string body;          // decoded from gzip when it came so
  // A redirect's target, made absolute against the request's address; ""
  // for an answer that is no redirect or names no target.
  std::string location;

  bool ok() const { return status >= 200 && status <= 299; }
  // The body as UTF-8 text, decoded by the charset of the content type
  // (UTF-8 when none is named); malformed input becomes U+FFFD.
  std::string text() const;
};

struct Failure {
  enum class Kind { NoClient, Build, Connect, Refused, Timeout, Transport, TooLarge };
  Kind kind;
  // The transport's reason, without the request's address.
  std::string message;
  // The status line had come: the failure struck while reading the body
  // (TooLarge always), and `status` is the answer's.
  bool answered = false;
  long status = 0;
  // TooLarge before the body was read: the length the answer declared.
  std::optional<int64_t> declared_length = std::nullopt;
};

struct ClientOptions {
  std::chrono::milliseconds timeout{std::chrono::seconds(20)};
  std::optional<std::filesystem::path> ca_file;
  bool ipv4_only = false;
  // Asks for gzip and decodes it.
  bool accept_gzip = false;
  // The hosts reached without a proxy the environment names; none at all:
  // never through a proxy.
  std::optional<std::string> no_proxy = "127.0.0.1,localhost,::1";
  // Sent as User-Agent when not empty.
  std::string user_agent;
  // Judges every address the client is about to connect to; a refused one
  // fails the exchange with Kind::Refused before a byte is sent.
  std::function<bool(const sockaddr& address)> may_connect;
};

class Client {
 public:
  explicit Client(ClientOptions options = {}) : options_(std::move(options)) {}

  const ClientOptions& options() const { return options_; }
  std::chrono::milliseconds timeout() const { return options_.timeout; }

  std::expected<Answer, Failure> send(const Request& request) const;

 private:
  ClientOptions options_;
};

// "404 Not Found"; the number alone for a status without a standard phrase.
std::string status_line(long status);

}  // namespace tamrisk::http
