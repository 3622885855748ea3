/*
 * Finds the user's Tamrisk launchers and points their Icon keys at an image file for the day.
 * sync_desktop_icon calls apply_day_icon, which resolves the folders from the environment, writes
 * the image, then reads, rewrites and replaces each launcher found. The text functions work on
 * strings alone, and both images and launchers reach the disk through replace_file. The
 * environment comes in as an EnvLookup, so the folders depend on the lookup that is passed.
 */
#include "desktop/launcher_icon.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include <spdlog/spdlog.h>

#include "desktop/day_images.h"
#include "domain/ascii.h"
#include "domain/validate_text.h"

namespace tamrisk::main {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absolute_env(const EnvLookup& env, std::string_view name) {
  auto value = env(name);
  // The base-directory rules ignore relative values.
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

// An empty file gives an empty string, which callers can tell from a file that could not be read.
std::optional<std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reaching the end of the file is normal; bad() singles out a real read error, so a partial text
  // is not returned.
  if (in.bad()) return std::nullopt;
  return content;
}

// Writes next to the target and renames over it, keeping the target's mode
// (launchers on the desktop are often executable to be trusted).
std::expected<void, std::string> replace_file(const fs::path& target, std::string_view bytes, mode_t mode) {
  // The temporary file sits in the target's folder because rename cannot cross file systems.
  // mkstemp fills in the X characters in place.
  std::string temp = target.string() + ".tamrisk-XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  // mkstemp creates the file with mode 0600; fchmod sets the wanted mode without the umask
  // applying.
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    // An interrupted write is retried from the same offset, and a short write moves the offset by
    // what was taken.
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that after a crash the target's name does not stand
  // for unwritten contents.
  ok = ok && fsync(fd) == 0;
  // Saved here because close and unlink may overwrite errno.
  const int saved_errno = errno;
  // close comes first in the expression so that the descriptor is released even after an earlier
  // failure.
  ok = (::close(fd) == 0) && ok;
  if (ok && std::rename(temp.c_str(), target.c_str()) == 0) return {};
  // If ok is still true, it was the rename that failed and errno is its own.
  const std::string reason = std::strerror(ok ? errno : saved_errno);
  ::unlink(temp.c_str());
  return std::unexpected(reason);
}

// Both parts are compared without case, so "My-Tamrisk.DESKTOP" matches. The stem must be valid
// UTF-8 before it is searched.
bool is_tamrisk_launcher_name(const fs::path& name) {
  const std::string extension = name.extension().string();
  if (domain::ascii_lowered(extension) != ".desktop") return false;
  const std::string stem = name.stem().string();
  return domain::is_valid_utf8(stem) && domain::ascii_lowered(stem).find("tamrisk") != std::string::npos;
}

struct Line {
  std::string_view text;  // without its line break
  std::string_view end;   // "\n", "\r\n" or "" for a last line without one
};

// Joining every text and end again gives the input byte for byte, which rewrite_icon_key relies
// on. "a\r\nb" splits into "a" with "\r\n" and "b" with an empty end; a final line break adds no
// empty line. The views point into content, which must outlive them.
std::vector<Line> split_lines(std::string_view content) {
  std::vector<Line> lines;
  while (!content.empty()) {
    const size_t lf = content.find('\n');
    std::string_view line = content.substr(0, lf);
    std::string_view end = lf == std::string_view::npos ? "" : "\n";
    if (!end.empty() && line.ends_with('\r')) {
      line.remove_suffix(1);
      end = "\r\n";
    }
    lines.push_back({line, end});
    content.remove_prefix(line.size() + end.size());
  }
  return lines;
}

std::string_view trim_spaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool is_group_header(std::string_view line) { return line.starts_with('['); }

// The value when the line is the plain Icon key (not a localised Icon[xx]).
std::optional<std::string_view> icon_value(std::string_view line) {
  // The key is everything before the first "=", so "Icon[de]=x" does not match, while "Icon = a"
  // gives "a".
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos || trim_spaces(line.substr(0, eq)) != "Icon") return std::nullopt;
  return trim_spaces(line.substr(eq + 1));
}

}  // namespace

// The last acceptable line for the key wins, and a later malformed one leaves the earlier value
// standing. With home "/home/u", the quoted value "$HOME/Desk" loses its first five characters and
// becomes "/home/u/Desk".
std::optional<std::string> user_dirs_value(std::string_view content, std::string_view key,
                                           std::string_view home) {
  std::optional<std::string> found;
  for (const Line& line : split_lines(content)) {
    std::string_view text = trim_spaces(line.text);
    if (text.empty() || text.front() == '#') continue;
    const size_t eq = text.find('=');
    if (eq == std::string_view::npos || trim_spaces(text.substr(0, eq)) != key) continue;
    std::string_view quoted = trim_spaces(text.substr(eq + 1));
    if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') continue;
    std::string value;
    const std::string_view inner = quoted.substr(1, quoted.size() - 2);
    for (size_t i = 0; i < inner.size(); ++i) {
      // A backslash is dropped and the character after it is kept as it is, so an escaped quote
      // becomes a plain quote.
      if (inner[i] == '\\' && i + 1 < inner.size()) ++i;
      value.push_back(inner[i]);
    }
    // Only the two forms the file format allows; anything else is not a
    // path this program will go looking in.
    if (value == "$HOME" || value.starts_with("$HOME/")) {
      found = std::string(home) + value.substr(5);
    } else if (value.starts_with('/')) {
      found = std::move(value);
    }
  }
  return found;
}

std::optional<fs::path> desktop_folder(const EnvLookup& env) {
  const auto home = absolute_env(env, "HOME");
  if (!home) return std::nullopt;
  const fs::path config = absolute_env(env, "XDG_CONFIG_HOME").value_or(*home / ".config");
  // A missing file and a file without a usable entry both fall through to the default folder.
  if (auto content = read_file(config / "user-dirs.dirs")) {
    if (auto value = user_dirs_value(*content, "XDG_DESKTOP_DIR", home->string())) return fs::path(*value);
  }
  return *home / "Desktop";
}

// XDG_DATA_HOME is enough by itself; without HOME there is no desktop folder, and only the
// applications folder is listed.
std::expected<LauncherPlaces, std::string> launcher_places(const EnvLookup& env) {
  const auto home = absolute_env(env, "HOME");
  std::optional<fs::path> data = absolute_env(env, "XDG_DATA_HOME");
  if (!data && home) data = *home / ".local" / "share";
  if (!data) return std::unexpected("XDG_DATA_HOME and HOME are not set");
  LauncherPlaces places;
  places.icon_folder = *data / "tamrisk" / "day";
  if (auto desktop = desktop_folder(env)) places.launcher_folders.push_back(*desktop);
  places.launcher_folders.push_back(*data / "applications");
  return places;
}

std::vector<fs::path> find_launchers(const std::vector<fs::path>& folders) {
  std::vector<fs::path> found;
  for (const fs::path& folder : folders) {
    std::error_code ec;
    // The error_code form reports a missing folder instead of throwing, so the remaining folders
    // are still searched.
    fs::directory_iterator it(folder, ec);
    if (ec) continue;
    std::vector<fs::path> here;
    for (const fs::directory_entry& entry : it) {
      std::error_code status_ec;
      // symlink_status: a link is never followed into another folder.
      if (entry.symlink_status(status_ec).type() != fs::file_type::regular) continue;
      // Normalised paths let the duplicate check below match the same file spelled in two ways,
      // such as "a/./b" and "a/b".
      if (is_tamrisk_launcher_name(entry.path().filename())) here.push_back(entry.path().lexically_normal());
    }
    // Directory order is unspecified; sorting each folder separately gives a stable result and
    // keeps the folders' own order.
    std::sort(here.begin(), here.end());
    for (fs::path& path : here) {
      // The same folder may be listed twice; a path keeps its first position.
      if (std::find(found.begin(), found.end(), path) == found.end()) found.push_back(std::move(path));
    }
  }
  return found;
}

// Escapes are made per character: a leading space becomes "\s" and later spaces stay, so " a b"
// turns into "\sa b".
std::string desktop_entry_escape(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ':
        // Leading blanks of a value are dropped by readers unless escaped.
        out += i == 0 ? "\\s" : " ";
        break;
      default: out.push_back(c);
    }
  }
  return out;
}

// Works in two passes: the first finds the group and whether it has an Icon key, the second copies
// the lines and replaces or adds the key. Values are compared in escaped form, so running it again
// on its own output reports Unchanged.
IconRewrite rewrite_icon_key(std::string_view content, std::string_view icon_path) {
  const std::string value = desktop_entry_escape(icon_path);
  const std::vector<Line> lines = split_lines(content);
  size_t header = 0;
  while (header < lines.size() && trim_spaces(lines[header].text) != "[Desktop Entry]") ++header;
  if (header == lines.size()) return {IconRewrite::Outcome::NotADesktopEntry, {}};
  // group_end is exclusive and stops at the next header, so an Icon key in a later group such as
  // "[Desktop Action New]" is left alone.
  size_t group_end = header + 1;
  while (group_end < lines.size() && !is_group_header(lines[group_end].text)) ++group_end;
  const bool has_icon = std::any_of(lines.begin() + static_cast<long>(header) + 1,
                                    lines.begin() + static_cast<long>(group_end),
                                    [](const Line& line) { return icon_value(line.text).has_value(); });

  bool changed = false;
  std::string out;
  // The extra 8 bytes cover one added line: "Icon=" takes 5 and its line break at most 2.
  out.reserve(content.size() + value.size() + 8);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    const auto icon = (i > header && i < group_end) ? icon_value(line.text) : std::nullopt;
    if (icon && *icon != value) {
      changed = true;
      out += "Icon=" + value;
    } else {
      out += line.text;
    }
    if (i == header && !has_icon) {
      // No Icon key yet: one goes right under the group header.
      changed = true;
      // The added line reuses the header's own break, so a "\r\n" file stays consistent. If the
      // header ends the file without a break, "\n" goes between the two and the new last line has
      // none either.
      out += line.end.empty() ? std::string_view("\n") : line.end;
      out += "Icon=" + value;
    }
    out += line.end;
  }
  if (!changed) return {IconRewrite::Outcome::Unchanged, {}};
  return {IconRewrite::Outcome::Rewritten, std::move(out)};
}

std::expected<fs::path, std::string> write_day_png(const fs::path& folder, uint32_t day,
                                                    std::span<const uint8_t> png) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("创建图标目录失败：" + ec.message());
  fs::path path = folder / day_png_name(day);
  const std::string_view bytes(reinterpret_cast<const char*>(png.data()), png.size());
  const auto existing = read_file(path);
  if (!existing || *existing != bytes) {
    auto written = replace_file(path, bytes, 0644);
    if (!written) return std::unexpected("写图标文件失败：" + written.error());
  }
  return path;
}

// The image is written before any launcher is touched, so no launcher is pointed at a file that
// could not be placed. A launcher that cannot be read or replaced is passed over and not counted,
// and the others are still handled.
std::expected<DayIconOutcome, std::string> apply_day_icon(uint32_t day, std::span<const uint8_t> png,
                                                          const EnvLookup& env) {
  auto places = launcher_places(env);
  if (!places) return std::unexpected(places.error());
  auto icon = write_day_png(places->icon_folder, day, png);
  if (!icon) return std::unexpected(icon.error());

  DayIconOutcome outcome;
  outcome.icon_path = std::move(*icon);
  for (const fs::path& launcher : find_launchers(places->launcher_folders)) {
    struct stat st {};
    // Checked again because the file may have changed since the search; the same call supplies the
    // mode to keep.
    if (::lstat(launcher.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto content = read_file(launcher);
    if (!content) continue;
    const IconRewrite rewrite = rewrite_icon_key(*content, outcome.icon_path.string());
    switch (rewrite.outcome) {
      case IconRewrite::Outcome::NotADesktopEntry: break;
      // A launcher that already has the right icon counts too, so the total is not the number of
      // files written.
      case IconRewrite::Outcome::Unchanged: ++outcome.launchers; break;
      case IconRewrite::Outcome::Rewritten:
        // The mask removes the file type and keeps the permission bits: 0100755 becomes 0755.
        if (replace_file(launcher, rewrite.content, st.st_mode & 07777)) ++outcome.launchers;
        break;
    }
  }
  return outcome;
}

// Failures end here as a log line; the caller gets no result.
void sync_desktop_icon(uint32_t day, const EnvLookup& env) {
  const auto outcome = apply_day_icon(day, large_day_png(day), env);
  if (!outcome) {
    spdlog::warn("桌面图标同步失败（写文件或改快捷方式失败）");
  } else if (outcome->launchers > 0) {
    spdlog::info("桌面图标已更新到 {} 号（改了 {} 个快捷方式）", day, outcome->launchers);
  } else {
    spdlog::debug("桌面图标写好了，但没有找到 Tamrisk 快捷方式（可能没装/改名了）");
  }
}

void sync_desktop_icon(uint32_t day) { sync_desktop_icon(day, process_environment()); }

EnvLookup process_environment() {
  return [](std::string_view name) -> std::optional<std::string> {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (!value || !domain::is_valid_utf8(value)) return std::nullopt;
    return std::string(value);
  };
}

}  // namespace tamrisk::main
