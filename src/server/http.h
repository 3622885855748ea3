// The request and answer as handlers and layers see them, free of the socket
// library: a request is fully read (header and body) before any handler runs,
// and an answer is either a byte string or a slice of an open file that the
// transport streams. A route may have its bodies spooled to a file instead of
// held in memory (RouteFacts::spool_folder); its handler then finds the bytes
// in Request::spooled_body and `body` stays empty. Header names compare
// without regard to case; values are kept as sent. Neither type is shared
// between threads while in use.
//
// What a request's steps work out once travels on it: the route it matched,
// and the signed-in caller once the session has been looked up.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/account.h"
#include "domain/ascii.h"
#include "server/route_facts.h"

namespace tamrisk::server {

class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // The first value of the header, if any.
  std::optional<std::string_view> get(std::string_view name) const;
  std::vector<std::string_view> get_all(std::string_view name) const;
  bool has(std::string_view name) const { return get(name).has_value(); }
  // Replaces every value the header had with this one.
  void set(std::string_view name, std::string value);
  void add(std::string name, std::string value);
  void remove(std::string_view name);

  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::vector<Entry> entries_;
};

// Header names compare with ASCII case folded.
inline bool iequals(std::string_view a, std::string_view b) { return domain::ascii_iequals(a, b); }

// Why a spooled body's bytes are not on the disk: the cause, for the log,
// and whether the disk (or the user's quota) was full.
struct SpoolFailure {
  std::string text;
  bool out_of_space = false;
};

// A request body the transport wrote to a file of its own. The file's flush
// to the disk began as its last byte was written and may go on while the
// handler starts; a handler keeping the file waits for it with
// wait_flushed() before the file goes anywhere, and need not flush it
// again. The file is removed with the last copy unless a handler took it
// over (moved or renamed it) and said so with release().
struct SpooledBody {
  // Spool files are this prefix and six random characters, in the folder of
  // their route.
  static constexpr std::string_view kFilePrefix = "upload-";

  explicit SpooledBody(std::filesystem::path path) : path(std::move(path)) {}
  SpooledBody(const SpooledBody&) = delete;
  SpooledBody& operator=(const SpooledBody&) = delete;
  ~SpooledBody();

  void release() { owned = false; }
  // Returns once the bytes are flushed to the disk: the failure, if the
  // flush failed.
  std::optional<SpoolFailure> wait_flushed() const { return flush ? flush() : std::nullopt; }

  std::filesystem::path path;
  uint64_t size = 0;
  // The SHA-256 of the bytes (64 lower-case hex digits), taken while they
  // were written, so the file need not be read again to learn it.
  std::string sha256;
  bool owned = true;
  // Set by the transport: waits for the flush, or runs it.
  std::function<std::optional<SpoolFailure>()> flush;
};

struct Request {
  std::string method;   // exactly as sent ("GET", "PATCH", "FOO")
  std::string target;   // the request target as sent
  std::string path;     // the target's path, raw: nothing decoded or folded
  std::string query;    // the raw text after "?", without it
  int version = 11;     // 10 or 11
  // The client's address as the connection limits count it (an IPv4 client
  // of a dual-stack socket as its IPv4 address); empty when unknown.
  std::string peer;
  Headers headers;
  std::string body;
  std::shared_ptr<SpooledBody> spooled_body;
  // Captures of the matched route pattern, percent-decoded, in pattern order.
  std::vector<std::pair<std::string, std::string>> captures;
  // The route of the method and path (Router::match), made once.
  RouteMatch route;
  // Set once the session has been looked up (auth::current_user): the
  // signed-in user, or none when the request has no live session.
  std::optional<std::optional<domain::User>> caller;

  // The decoded capture of that name; empty when the pattern has none.
  std::string_view capture(std::string_view name) const;
};

// A byte range of an open file; the descriptor is closed with the last copy.
struct FileSlice {
  FileSlice(int fd, uint64_t offset, uint64_t length) : fd(fd), offset(offset), length(length) {}
  FileSlice(const FileSlice&) = delete;
  FileSlice& operator=(const FileSlice&) = delete;
  ~FileSlice();

  int fd;
  uint64_t offset;
  uint64_t length;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
  // When set, the body is streamed from this file instead of `body`.
  std::shared_ptr<const FileSlice> file;

  uint64_t body_size() const { return file ? file->length : body.size(); }
};

// Helpers for the common answers.
Response text_response(int status, std::string body, std::string_view content_type = "text/plain; charset=utf-8");
Response json_response(int status, std::string json_text);
Response html_response(int status, std::string html);
Response empty_response(int status);

// Percent-decodes a path segment or path ("%" not followed by two hex digits
// stays as it is); nothing when the result is not UTF-8.
std::optional<std::string> percent_decode(std::string_view text);

}  // namespace tamrisk::server
