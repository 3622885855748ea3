/*
 * Turns one Request into a single libcurl transfer and reports it as an Answer or a Failure. send
 * sets up a fresh easy handle, and while curl_easy_perform runs, curl calls on_header, on_body
 * and, when the client judges addresses, on_open_socket, which record what they saw in one shared
 * Exchange. A header or body callback ends the transfer by returning a short count, which curl
 * reports as CURLE_WRITE_ERROR, so send must weigh the flags of Exchange along with curl's code.
 * Answer::text decodes the collected bytes afterwards, by the charset the content type names.
 */
#include "services/http_client.h"

#include <curl/curl.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <new>
#include <stdexcept>

#include "domain/ascii.h"
#include "domain/validate_text.h"
#include "platform/fs.h"
#include "platform/large_pages.h"
#include "server/reason_phrase.h"

namespace tamrisk::http {

namespace {

// The charset parameter of a content type, lower case; "" when none.
std::string charset_of(std::string_view content_type) {
  std::string lower = domain::ascii_lowered(content_type);
  size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  // The 8 skips "charset=" itself. For `text/html; charset="GBK"; x=1` the value is cut at the
  // next semicolon, loses its quotes and ends as gbk; without a semicolon, find gives npos and the
  // whole rest is kept.
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  std::erase(value, '"');
  return std::string(domain::trim_white_space(value));
}

// 300 and 304 are not counted, so they are handled like other answers outside 2xx and never get a
// location.
bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one exchange saw.
struct Exchange {
  // These three pointers are borrowed; what they point to outlives the transfer, which runs wholly
  // inside send.
  CURL* curl = nullptr;
  const Request* request = nullptr;
  const ClientOptions* options = nullptr;
  std::string body;
  std::string content_type;
  // Set by a declared length, by counted bytes or by memory that could not be had; send reports
  // TooLarge for each of them.
  bool too_large = false;
  std::optional<int64_t> declared_length;
  bool stopped = false;    // the callbacks ended the transfer on purpose
  bool dropping = false;   // a redirect's body, read only to be dropped
  size_t dropped = 0;
  bool refused = false;    // may_connect said no
  bool sinking = false;    // a success answer's body goes to the request's sink
  size_t sunk = 0;
};

// Runs one step of a callback that takes memory for the answer. Memory that
// cannot be had (a length announced beyond it, say) ends the transfer as an
// answer too large, instead of an exception thrown through curl's frames.
template <class Step>
bool within_memory(Exchange& exchange, Step step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  // Both handlers are empty so that they fall through to this one failure path.
  exchange.too_large = true;
  return false;
}

// Runs once per header line, including the blank line that ends a header block. The fate of the
// body is decided at that blank line, when the status and the declared length are both known. Any
// return other than n aborts the transfer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  // "content-type:" is 13 characters long, so the value starts at offset 13. A repeated header
  // replaces the earlier value.
  if (line.size() > 13 && domain::ascii_lowered(line.substr(0, 13)) == "content-type:") {
    exchange->content_type = std::string(domain::trim_white_space(line.substr(13)));
    return n;
  }
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
  const Request& request = *exchange->request;
  if (status >= 100 && status < 200) {  // an interim answer; the real one follows
    // A type sent with the interim answer must not be taken for that of the real one.
    exchange->content_type.clear();
    return n;
  }
  if (status >= 200 && status <= 299) {
    if (request.skip_success_body) {
      // Marks the abort as intended, so that send takes the resulting write error for a complete
      // answer.
      exchange->stopped = true;
      return 0;
    }
    // Stays negative when the answer declares no length; such a body passes here and is held to
    // the limit by the counting in on_body.
    curl_off_t length = -1;
    curl_easy_getinfo(exchange->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (!request.cut_long_body && length > 0 &&
        static_cast<uint64_t>(length) > request.body_limit) {
      exchange->too_large = true;
      exchange->declared_length = static_cast<int64_t>(length);
      return 0;
    }
    if (request.body_sink) {
      // Set for 2xx answers only: the body of an error answer is still gathered in Answer::body,
      // even when the request has a sink.
      exchange->sinking = true;
      if (!within_memory(*exchange, [&] {
            request.body_sink->expect(length > 0 ? static_cast<uint64_t>(length) : 0);
          }))
        return 0;
    }
    return n;
  }
  if (!request.skip_failure_body) return n;
  // curl takes in a redirect's Location only for a transfer that completes.
  if (is_redirect(status)) {
    exchange->dropping = true;
    return n;
  }
  exchange->stopped = true;
  return 0;
}

// Runs for each piece of body, already decoded when the answer came compressed, and either drops
// it, hands it to the sink or appends it to the body.
size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const size_t limit = exchange->request->body_limit;
  if (exchange->dropping) {
    exchange->dropped += n;
    if (exchange->dropped <= limit) return n;
    // An overlong redirect body counts as an intended stop and not as too large, so the caller
    // still gets the status.
    exchange->stopped = true;
    return 0;
  }
  if (exchange->sinking) {
    // Counted before the piece is handed on, so the sink never sees a byte past the limit: with a
    // limit of 10, pieces of 6 and 6 give a sum of 12 and the second is refused whole.
    exchange->sunk += n;
    if (exchange->sunk > limit) {
      exchange->too_large = true;
      return 0;
    }
    if (!within_memory(*exchange,
                       [&] { exchange->request->body_sink->take(std::string_view(data, n)); }))
      return 0;
    return n;
  }
  if (exchange->body.empty()) {
    // A large answer's room is taken once, from the length it announces, but
    // never beyond what the request allows.
    curl_off_t length = -1;
    if (curl_easy_getinfo(exchange->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0 &&
        !within_memory(*exchange, [&] {
          platform::reserve_on_large_pages(
              exchange->body, std::min<uint64_t>(static_cast<uint64_t>(length), limit));
        }))
      return 0;
  }
  // A body of exactly the limit passes. With a limit of 10, 8 bytes held and a piece of 5,
  // cut_long_body keeps 2 more bytes and ends as a success; otherwise the exchange fails as too
  // large.
  if (exchange->body.size() + n > limit) {
    if (exchange->request->cut_long_body) {
      exchange->body.append(data, limit - exchange->body.size());
      exchange->stopped = true;
    } else {
      exchange->too_large = true;
    }
    return 0;
  }
  if (!within_memory(*exchange, [&] { exchange->body.append(data, n); })) return 0;
  return n;
}

// curl asks here for the socket of each address it tries. The flag is needed because curl reports
// a bad socket as an ordinary connection failure. It is never cleared, so one refused address
// fails the exchange. send installs this callback only when may_connect is set.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* exchange = static_cast<Exchange*>(user);
  if (!exchange->options->may_connect(address->addr)) {
    exchange->refused = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

Failure failure_of(CURLcode code, const char* detail) {
  using Kind = Failure::Kind;
  // Codes not listed below, such as a failed certificate check or a broken connection, stay
  // Transport.
  Kind kind = Kind::Transport;
  if (code == CURLE_OPERATION_TIMEDOUT) kind = Kind::Timeout;
  else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_COULDNT_RESOLVE_PROXY)
    kind = Kind::Connect;
  else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
    kind = Kind::Build;
  // curl's own detail names at most the host, never the path or query.
  std::string message = detail && *detail ? detail : curl_easy_strerror(code);
  return {kind, std::move(message)};
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

// Appends one line; false when memory ran out.
bool append(Slist& list, const std::string& line) {
  curl_slist* grown = curl_slist_append(list.get(), line.c_str());
  if (!grown) return false;
  (void)list.release();
  // For a list that is not empty, curl returns the same head. Had the pointer not been released
  // first, reset would free the very list it is given.
  list.reset(grown);
  return true;
}

}  // namespace

std::string Answer::text() const {
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return platform::fs::lossy_utf8(body);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> from(ucnv_open(charset.c_str(), &status),
                                                           ucnv_close);
  // An unknown charset is read as UTF-8, the web's default.
  if (U_FAILURE(status) || !from) return platform::fs::lossy_utf8(body);
  std::unique_ptr<UConverter, decltype(&ucnv_close)> to(ucnv_open("UTF-8", &status), ucnv_close);
  if (U_FAILURE(status) || !to) return platform::fs::lossy_utf8(body);
  // UTF-8 needs at most 4 bytes per code point, so a body of 3 bytes gets room for 28. Should the
  // room still fall short, ICU reports an overflow and the check below falls back to UTF-8.
  std::string out(body.size() * 4 + 16, '\0');
  char* target = out.data();
  const char* source = body.data();
  // The whole body goes through in one call, hence the reset and flush flags are both true; the
  // null pivot arguments make ICU use a buffer of its own.
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source,
                 body.data() + body.size(), nullptr, nullptr, nullptr, nullptr, true, true,
                 &status);
  if (U_FAILURE(status)) return platform::fs::lossy_utf8(body);
  // ICU has moved target just past the last byte written.
  out.resize(static_cast<size_t>(target - out.data()));
  return out;
}

std::expected<Answer, Failure> Client::send(const Request& request) const {
  using Kind = Failure::Kind;
  // curl's global set-up is not safe to race, and exchanges run side by side
  // on the blocking pool; a function-local static runs it exactly once.
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK)
    return std::unexpected(Failure{Kind::NoClient, curl_easy_strerror(global_init)});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(Failure{Kind::NoClient, "curl_easy_init failed"});

  Exchange exchange;
  exchange.curl = curl.get();
  exchange.request = &request;
  exchange.options = &options_;
  char detail[CURL_ERROR_SIZE] = {};
  // curl does not copy these lists, nor the body set below, so they must live until the transfer
  // is over.
  Slist headers, pins;
  for (const auto& [name, value] : request.headers)
    if (!append(headers, name + ": " + value))
      return std::unexpected(Failure{Kind::NoClient, "out of memory"});
  // borrowed_body wins when both bodies are set.
  const std::optional<std::string_view> body =
      request.borrowed_body ? request.borrowed_body
                            : request.body ? std::optional<std::string_view>(*request.body) : std::nullopt;
  // curl would add "Expect: 100-continue" to larger bodies and wait for it.
  if (body && !append(headers, "Expect:"))
    return std::unexpected(Failure{Kind::NoClient, "out of memory"});
  for (const std::string& pin : request.pinned_addresses)
    if (!append(pins, pin)) return std::unexpected(Failure{Kind::NoClient, "out of memory"});
  const auto timeout = request.timeout.value_or(options_.timeout);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // This changes only the verb. HEAD also needs NOBODY, or curl would wait for a body that never
  // comes.
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (body) {
    // The size is given explicitly because a view need not end in a null byte and may contain
    // some.
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body->data());
  }
  if (request.transfer_buffer > 0) {
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(request.transfer_buffer));
    curl_easy_setopt(c, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(request.transfer_buffer));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // Keeps curl from using signals for time-outs, which would not suit exchanges on several
  // threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  if (options_.ipv4_only) curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  // The empty string offers every encoding this curl was built with.
  if (options_.accept_gzip) curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  if (options_.no_proxy)
    curl_easy_setopt(c, CURLOPT_NOPROXY, options_.no_proxy->c_str());
  else
    curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.ca_file) curl_easy_setopt(c, CURLOPT_CAINFO, options_.ca_file->c_str());
  if (!options_.user_agent.empty()) curl_easy_setopt(c, CURLOPT_USERAGENT, options_.user_agent.c_str());
  if (pins) curl_easy_setopt(c, CURLOPT_RESOLVE, pins.get());
  if (options_.may_connect) {
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &exchange);
  }
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);

  const CURLcode code = curl_easy_perform(c);
  // Tested before curl's code, which would only say that connecting failed.
  if (exchange.refused)
    return std::unexpected(Failure{Kind::Refused, "connection to a refused address"});
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (exchange.too_large) {
    Failure failed{Kind::TooLarge, "answer body too large", true, status};
    failed.declared_length = exchange.declared_length;
    return std::unexpected(std::move(failed));
  }
  // Both halves are needed: a time-out or a broken connection is still a failure even if a
  // callback had asked to stop.
  if (code != CURLE_OK && !(exchange.stopped && code == CURLE_WRITE_ERROR)) {
    Failure failed = failure_of(code, detail);
    failed.answered = status > 0;
    failed.status = status;
    return std::unexpected(std::move(failed));
  }
  Answer answer;
  answer.status = status;
  answer.content_type = std::move(exchange.content_type);
  answer.body = std::move(exchange.body);
  // curl owns this string and frees it with the handle, so it is copied into the answer.
  char* location = nullptr;
  if (is_redirect(status) && curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location) == CURLE_OK &&
      location)
    answer.location = location;
  return answer;
}

std::string status_line(long status) {
  std::string_view phrase = server::reason_phrase(status);
  if (phrase.empty()) return std::to_string(status);
  return std::to_string(status) + " " + std::string(phrase);
}

}  // namespace tamrisk::http
