/*
 * Answers GET and HEAD from a folder on disk. The raw path is decoded and checked piece by piece,
 * opened by open_inside so that links cannot lead out of the root, and judged by fstat on the open
 * descriptor rather than by name. Date conditions come next, then a byte range, then the whole
 * file. Once a descriptor is open, each way out of serve() either closes it or puts it into the
 * response's FileSlice, and a new early return must do the same. Paths that cannot be served get
 * the folder's index.html with status 404, if there is one.
 */
#include "server/web_folder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <ctime>

#include <spdlog/spdlog.h>

#include "domain/ascii.h"

namespace tamrisk::server {

namespace fs = std::filesystem;

namespace {

struct ContentType {
  std::string_view extension;
  std::string_view type;
};

// Extensions are lower case and without the dot, as content_type_for compares them. Keep the array
// size equal to the number of rows: spare rows would have an empty extension, which a name ending
// in "." would match.
constexpr std::array<ContentType, 32> kContentTypes{{
    {"html", "text/html"},
    {"htm", "text/html"},
    {"css", "text/css"},
    {"js", "text/javascript"},
    {"mjs", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"txt", "text/plain"},
    {"md", "text/markdown"},
    {"csv", "text/csv"},
    {"xml", "text/xml"},
    {"ics", "text/calendar"},
    {"svg", "image/svg+xml"},
    {"png", "image/png"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"ttf", "font/ttf"},
    {"otf", "font/otf"},
    {"wasm", "application/wasm"},
    {"pdf", "application/pdf"},
    {"zip", "application/zip"},
    {"mp3", "audio/mpeg"},
    {"wav", "audio/wav"},
    {"mp4", "video/mp4"},
    {"webm", "video/webm"},
}};

bool is_forbidden_component(std::string_view c) {
  if (c == "..") return true;
  // A NUL would end the path early once it is passed to the system as a C string, so the file
  // opened would differ from the one checked.
  if (c.find('\\') != std::string_view::npos || c.find('\0') != std::string_view::npos) return true;
  // A drive ("C:") or any colon, which Windows would read as a stream or drive.
  if (c.find(':') != std::string_view::npos) return true;
  return false;
}

// The path below the root, or nothing when it must count as not found.
std::optional<fs::path> relative_path(std::string_view raw_path) {
  while (!raw_path.empty() && raw_path.front() == '/') raw_path.remove_prefix(1);
  // Decoding comes before splitting, so encoded forms meet the same checks: "a%2F..%2Fb" becomes
  // "a/../b" and is refused for its "..".
  auto decoded = percent_decode(raw_path);
  if (!decoded) return std::nullopt;
  fs::path out;
  std::string_view rest = *decoded;
  while (true) {
    size_t slash = rest.find('/');
    std::string_view c = rest.substr(0, slash);
    if (is_forbidden_component(c)) return std::nullopt;
    // Empty and "." pieces are dropped: "a//./b" gives "a/b", and "/" gives an empty path, which
    // stands for the root itself. No piece contains a slash, so none can replace the path built so
    // far, as appending an absolute path would.
    if (!c.empty() && c != ".") out /= std::string(c);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

// Both arguments must already be resolved. The test for "/" after the prefix keeps siblings out:
// with root "/srv/web", "/srv/web/a" is inside but "/srv/website" is not. Root "/" needs its own
// case because its slash is already part of the prefix.
bool inside(const std::string& real, const std::string& root_real) {
  if (real == root_real) return true;
  if (root_real == "/") return true;
  return real.size() > root_real.size() && real.compare(0, root_real.size(), root_real) == 0 &&
         real[root_real.size()] == '/';
}

// realpath allocates the buffer, hence the free. It fails for a path that does not exist and
// leaves the reason in errno, which open_inside passes on to serve().
std::optional<std::string> real_path(const fs::path& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return std::nullopt;
  std::string out(r);
  std::free(r);
  return out;
}

Response method_not_allowed() {
  Response r = empty_response(405);
  r.headers.set("allow", "GET,HEAD");
  return r;
}

Response range_not_satisfiable(uint64_t size, std::string body) {
  Response r = text_response(416, std::move(body));
  if (r.body.empty()) r.headers.remove("content-type");
  r.headers.set("content-range", "bytes */" + std::to_string(size));
  return r;
}

// The whole text must be a number: "12a" stops early and fails, and a value too large for 64 bits
// fails instead of wrapping. On failure `out` must not be used.
bool parse_u64(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && p == s.data() + s.size();
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view content_type_for(std::string_view name) {
  size_t dot = name.rfind('.');
  size_t slash = name.rfind('/');
  // A dot before the last slash belongs to a folder: "v1.2/readme" has no extension, while
  // "a/PAGE.HTML" is lowered and found as html.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  const std::string ext = domain::ascii_lowered(name.substr(dot + 1));
  for (const auto& entry : kContentTypes)
    if (entry.extension == ext) return entry.type;
  return "application/octet-stream";
}

std::string http_date(int64_t unix_seconds) {
  std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The names are spelled out because HTTP dates are always English, whatever locale the process
  // runs in.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  char buf[40];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

std::optional<int64_t> parse_http_date(std::string_view text) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // IMF-fixdate only: "Sun, 06 Nov 1994 08:49:37 GMT".
  if (text.size() != 29 || text.substr(3, 2) != ", " || text.substr(25) != " GMT") return std::nullopt;
  auto num = [&](size_t pos, size_t len, int& out) {
    auto [p, ec] = std::from_chars(text.data() + pos, text.data() + pos + len, out);
    return ec == std::errc() && p == text.data() + pos + len;
  };
  std::tm tm{};
  int day, year, hour, minute, second;
  if (!num(5, 2, day) || !num(12, 4, year) || !num(17, 2, hour) || !num(20, 2, minute) ||
      !num(23, 2, second))
    return std::nullopt;
  int month = -1;
  for (int i = 0; i < 12; ++i)
    if (text.substr(8, 3) == kMonths[i]) month = i;
  if (month < 0 || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' || text[19] != ':' ||
      text[22] != ':')
    return std::nullopt;
  tm.tm_mday = day;
  tm.tm_mon = month;
  tm.tm_year = year - 1900;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // timegm reads the fields as UTC; mktime would shift the result by the local time zone.
  return static_cast<int64_t>(timegm(&tm));
}

WebFolder::WebFolder(fs::path root) {
  // Made absolute once, so that a later change of working directory cannot move the root for the
  // calls that use root_ by name.
  if (!root.empty() && root.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) root = cwd / root;
  }
  root_ = std::move(root);
  // O_PATH gives a handle that only anchors look-ups. If the open fails, root_fd_ is negative and
  // open_inside resolves by name instead.
  if (!root_.empty()) root_fd_ = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
}

WebFolder::~WebFolder() {
  if (root_fd_ >= 0) ::close(root_fd_);
}

// Returns a descriptor the caller must close, or -1 with errno set; serve() chooses between 404
// and 500 by that errno.
int WebFolder::open_inside(const fs::path& relative) const {
  // O_NONBLOCK: opening a FIFO someone left in the folder must not hang us.
  constexpr int kFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
  if (root_fd_ >= 0) {
    open_how how{};
    how.flags = kFlags;
    // The kernel enforces the limit while it walks the path, so a ".." or link that would leave
    // root_fd_ fails during the open itself.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    // openat2 rejects an empty path, so the root is opened as ".".
    const char* path = relative.empty() ? "." : relative.c_str();
    int fd = static_cast<int>(::syscall(SYS_openat2, root_fd_, path, &how, sizeof how));
    // EXDEV is an escape or an absolute link; the slow path below tells them
    // apart, so links inside the folder keep working.
    if (fd >= 0 || (errno != EXDEV && errno != ENOSYS)) return fd;
  }
  // Both sides are resolved, so a root that is itself reached through a link still compares
  // correctly.
  auto root_real = real_path(root_);
  auto file_real = real_path(root_ / relative);
  if (!root_real || !file_real) return -1;
  if (!inside(*file_real, *root_real)) {
    // No system call failed here, so errno is set by hand; serve() turns EXDEV into a not-found
    // answer.
    errno = EXDEV;
    return -1;
  }
  return ::open(file_real->c_str(), kFlags);
}

Response WebFolder::not_found() const {
  if (root_.empty()) return empty_response(404);
  int fd = ::open((root_ / "index.html").c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) ::close(fd);
    return empty_response(404);
  }
  // The status stays 404 although a page is sent, so clients still see that the path does not
  // exist.
  Response r = empty_response(404);
  r.headers.set("content-type", "text/html");
  r.file = std::make_shared<FileSlice>(fd, 0, static_cast<uint64_t>(st.st_size));
  return r;
}

Response WebFolder::serve(const Request& request) const {
  if (request.method != "GET" && request.method != "HEAD") return method_not_allowed();
  if (root_.empty()) return not_found();
  auto relative = relative_path(request.path);
  if (!relative) return not_found();
  struct stat st {};
  std::string served_name = relative->filename().string();
  int fd = open_inside(*relative);
  if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    if (!request.path.ends_with("/")) {
      Response r = empty_response(307);
      std::string location = request.path + "/";
      if (!request.query.empty()) location += "?" + request.query;
      r.headers.set("location", std::move(location));
      return r;
    }
    // For a folder the descriptor, the name and the stat data all switch to its index page. If
    // this fstat fails, st still describes the folder, so the regular-file test below refuses it.
    fd = open_inside(*relative / "index.html");
    served_name = "index.html";
    if (fd >= 0) ::fstat(fd, &st);
  }
  if (fd < 0) {
    // These errors depend on the path asked for and count as not found; ENXIO, for example, is
    // what opening a socket gives. Others, such as running out of descriptors, are the server's
    // trouble and are logged.
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES || errno == ENAMETOOLONG ||
        errno == ELOOP || errno == EXDEV || errno == ENXIO)
      return not_found();
    spdlog::error("Failed to read file: {}", std::strerror(errno));
    return empty_response(500);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return not_found();
  }
  auto slice_of = [fd](uint64_t offset, uint64_t length) {
    return std::make_shared<FileSlice>(fd, offset, length);
  };
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  // Whole seconds, since HTTP dates carry no fraction: a client that sends back the Last-Modified
  // it was given then compares as equal, which yields 304 below.
  const int64_t modified = static_cast<int64_t>(st.st_mtim.tv_sec);

  Response r;
  r.headers.set("content-type", std::string(content_type_for(served_name)));
  r.headers.set("accept-ranges", "bytes");
  r.headers.set("last-modified", http_date(modified));

  if (auto ius = request.headers.get("if-unmodified-since")) {
    // A date that cannot be parsed is ignored, as if the header were absent; the same holds for
    // If-Modified-Since.
    if (auto when = parse_http_date(*ius); when && modified > *when) {
      ::close(fd);
      Response p = empty_response(412);
      return p;
    }
  }
  if (auto ims = request.headers.get("if-modified-since")) {
    if (auto when = parse_http_date(*ims); when && modified <= *when) {
      ::close(fd);
      Response n = empty_response(304);
      n.headers.set("last-modified", http_date(modified));
      return n;
    }
  }

  if (auto range = request.headers.get("range")) {
    std::string_view byte_range = trim_ows(*range);
    // Other range units are ignored, and the whole file is sent with 200.
    if (byte_range.starts_with("bytes=")) {
      byte_range.remove_prefix(6);
      if (byte_range.find(',') != std::string_view::npos) {
        ::close(fd);
        return range_not_satisfiable(size, "Cannot serve multipart range requests");
      }
      byte_range = trim_ows(byte_range);
      size_t dash = byte_range.find('-');
      uint64_t first = 0, last = 0;
      bool ok = dash != std::string_view::npos;
      if (ok) {
        std::string_view a = byte_range.substr(0, dash), b = byte_range.substr(dash + 1);
        if (a.empty()) {
          uint64_t suffix = 0;
          // A suffix counts from the end: of 1000 bytes, "-200" gives 800 to 999, and "-5000" is
          // cut to the whole file. An empty file is refused here, because size - 1 would wrap
          // around.
          ok = parse_u64(b, suffix) && suffix > 0 && size > 0;
          if (ok) {
            first = size - std::min(suffix, size);
            last = size - 1;
          }
        } else {
          // A start at or past the end is refused, which also rules out size 0 and makes size - 1
          // valid below. Of 1000 bytes, "500-" gives 500 to 999, and "0-4999" is cut to 0 to 999.
          ok = parse_u64(a, first) && first < size;
          if (ok) {
            if (b.empty()) {
              last = size - 1;
            } else {
              ok = parse_u64(b, last) && last >= first;
              last = std::min(last, size - 1);
            }
          }
        }
      }
      if (!ok) {
        ::close(fd);
        return range_not_satisfiable(size, "");
      }
      r.status = 206;
      r.headers.set("content-range", "bytes " + std::to_string(first) + "-" +
                                         std::to_string(last) + "/" + std::to_string(size));
      // Both ends are inclusive, hence the + 1: 800 to 999 is 200 bytes.
      r.file = slice_of(first, last - first + 1);
      return r;
    }
  }
  r.status = 200;
  r.file = slice_of(0, size);
  return r;
}

}  // namespace tamrisk::server
