/*
 * Moves whole files and folder listings through raw POSIX descriptors, turning errno into a
 * std::error_code where a call fails. Opened files sit in an Fd, whose destructor closes them on
 * early returns, while the directory stream is closed by hand at the listing loop's single exit.
 * The unlimited read goes through the limited one, and both end in the same loop over an open
 * descriptor. Text repair works on bytes in memory and also serves the display of paths.
 */
#include "platform/fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace tamrisk::platform::fs {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

int link_flag(Links links) { return links == Links::refuse ? O_NOFOLLOW : 0; }

// Closes on scope exit; a failed close after a successful write still counts
// as a failed write, so write_file closes explicitly.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::expected<std::string, std::error_code> read_open(int fd, uint64_t limit) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(last_error());
  if (S_ISDIR(st.st_mode)) return std::unexpected(std::error_code(EISDIR, std::generic_category()));
  // Only a regular file's st_size tells its length; a pipe passes here and is held to the limit by
  // the running check in the loop.
  if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit)
    return std::unexpected(std::error_code(EFBIG, std::generic_category()));
  std::string out;
  if (S_ISREG(st.st_mode)) out.reserve(static_cast<size_t>(st.st_size));
  char buffer[1 << 16];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(last_error());
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
    // The file may have grown since fstat.
    if (out.size() > limit) return std::unexpected(std::error_code(EFBIG, std::generic_category()));
  }
  return out;
}

}  // namespace

std::error_code write_file(const std::filesystem::path& path, std::string_view bytes, bool flush,
                           Links links) {
  Fd file{::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | link_flag(links), 0644)};
  if (file.fd < 0) return last_error();
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(file.fd, data, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      // The code is taken before Fd's destructor closes the file, so that close cannot overwrite
      // errno.
      return last_error();
    }
    // write may take fewer bytes than offered: with 10 left and 4 taken, the next round offers the
    // remaining 6.
    data += n;
    left -= static_cast<size_t>(n);
  }
  if (flush && ::fsync(file.fd) != 0) return last_error();
  // Disarms the destructor first: a second close could hit a descriptor another thread has just
  // been given under the same number.
  int fd = std::exchange(file.fd, -1);
  if (::close(fd) != 0) return last_error();
  return {};
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path,
                                                      Links links) {
  // No size exceeds UINT64_MAX, so neither EFBIG check can trip.
  return read_file_limited(path, UINT64_MAX, links);
}

std::expected<std::string, std::error_code> read_file_limited(const std::filesystem::path& path,
                                                              uint64_t limit, Links links) {
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | link_flag(links))};
  if (file.fd < 0) return std::unexpected(last_error());
  return read_open(file.fd, limit);
}

std::expected<std::vector<FolderEntry>, std::error_code> list_folder(
    const std::filesystem::path& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::unexpected(last_error());
  std::vector<FolderEntry> entries;
  int fd = ::dirfd(dir);
  while (true) {
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (!e) {
      // Read errno before closedir, which may change it.
      std::error_code ec = errno ? last_error() : std::error_code();
      ::closedir(dir);
      if (ec) return std::unexpected(ec);
      return entries;
    }
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = std::string(name);
    unsigned char type = e->d_type;
    struct stat st {};
    // Relative to the open folder: no path walk per entry.
    bool have_stat = false;
    // A known folder skips the stat; other entries need it for their size, and DT_UNKNOWN for the
    // type too.
    if (type == DT_UNKNOWN || type != DT_DIR) {
      have_stat = ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
      // Any non-folder may become DT_REG, as only DT_DIR is tested below. If the stat failed, the
      // entry stays a non-folder of size 0.
      if (type == DT_UNKNOWN && have_stat) type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
    }
    entry.is_folder = type == DT_DIR;
    if (!entry.is_folder && have_stat) entry.size = static_cast<uint64_t>(st.st_size);
    entries.push_back(std::move(entry));
  }
}

std::error_code sync_directory(const std::filesystem::path& path) {
  Fd dir{::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
  if (dir.fd < 0) return last_error();
  if (::fsync(dir.fd) != 0) return last_error();
  return {};
}

std::string display(const std::filesystem::path& path) { return lossy_utf8(path.native()); }

// Valid input comes back byte for byte; process_env relies on this to detect invalid text by
// comparison.
std::string lossy_utf8(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  size_t i = 0;
  const size_t n = in.size();
  auto byte = [&](size_t k) { return static_cast<unsigned char>(in[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte (Unicode table 3-7), so
    // overlong forms and surrogates are refused like any invalid sequence.
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c == 0xE0) len = 3, lo = 0xA0;
    else if (c >= 0xE1 && c <= 0xEC) len = 3;
    else if (c == 0xED) len = 3, hi = 0x9F;
    else if (c >= 0xEE && c <= 0xEF) len = 3;
    else if (c == 0xF0) len = 4, lo = 0x90;
    else if (c >= 0xF1 && c <= 0xF3) len = 4;
    else if (c == 0xF4) len = 4, hi = 0x8F;
    // Stray continuation bytes, C0, C1 and F5 to FF start no sequence, so each is replaced alone.
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    // A truncated or broken sequence is replaced as one unit up to the first
    // byte that cannot continue it (the "maximal subpart" rule).
    size_t k = 1;
    // For E2 82 41, 82 fits but 41 does not, so k stops at 2: one U+FFFD stands for E2 82, and 41
    // is then read afresh as "A".
    bool ok = true;
    for (; k < len; ++k) {
      if (i + k >= n) { ok = false; break; }
      unsigned char b = byte(i + k);
      unsigned char want_lo = k == 1 ? lo : 0x80, want_hi = k == 1 ? hi : 0xBF;
      if (b < want_lo || b > want_hi) { ok = false; break; }
    }
    if (ok) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      i += k;
    }
  }
  return out;
}

}  // namespace tamrisk::platform::fs
