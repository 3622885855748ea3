/*
 * Mounting stores a row with a one-time summary of the folder, and browsing reads the disk on each
 * call. create checks the path against the disk and the live mounts, scans the folder, inserts the
 * row and finds it again through list. list_entries cleans the relative path as text, then
 * resolves it on disk and compares it with the resolved root before it lists the folder. Both
 * order their entries with sort_entries, so a folder looks the same either way.
 */
#include "store/mount.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <fmt/format.h>

#include "domain/validate_text.h"
#include "platform/fs.h"
#include "store/clock.h"
#include "store/ids.h"
#include "store/content_rows.h"

namespace tamrisk::mount {

namespace {

namespace stdfs = std::filesystem;
using store::StoreError;

constexpr std::string_view kInsert =
    "INSERT INTO mount (id, path, label, fingerprint, file_count, created_at, created_by) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
constexpr std::string_view kList =
    "SELECT id, path, label, fingerprint, file_count, created_at FROM mount "
    "WHERE removed_at IS NULL ORDER BY created_at";
// The row stays but drops out of kList, and with it out of the duplicate check in create, so a
// removed folder can be mounted again.
constexpr std::string_view kRemove =
    "UPDATE mount SET removed_at = ?1 WHERE id = ?2 AND removed_at IS NULL";

// The two texts are joined with nothing between them, so any separator must be part of context.
StoreError io_error(const std::error_code& ec, std::string_view context, std::string_view what) {
  return StoreError::io(ec.message()).context(std::string(context) + std::string(what));
}

// Full Unicode lower-casing (final sigma included), which the entry order
// needs for names beyond ASCII.
std::string lower(std::string_view text) {
  bool ascii = std::all_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  UErrorCode status = U_ZERO_ERROR;
  // UTF-16 never needs more units than UTF-8 has bytes: a three-byte character becomes one unit, a
  // four-byte one two.
  std::u16string wide(text.size() + 1, u'\0');
  int32_t wide_len = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                static_cast<int32_t>(text.size()), &status);
  // Text that cannot be converted serves as its own sort key, so one odd name does not fail the
  // listing.
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing can lengthen text: U+0130 becomes an i and a combining dot, two units from one.
  std::u16string lowered(static_cast<size_t>(wide_len) * 3 + 1, u'\0');
  status = U_ZERO_ERROR;
  int32_t lowered_len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                     wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  // One UTF-16 unit takes at most three bytes in UTF-8.
  std::string out(static_cast<size_t>(lowered_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lowered.data(), lowered_len,
              &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<size_t>(out_len));
  return out;
}

// A real folder only: a link to a folder is no folder here, so browsing never
// descends through one unnoticed.
domain::DirEntry to_dir_entry(const platform::fs::FolderEntry& entry) {
  return domain::DirEntry{platform::fs::lossy_utf8(entry.name), entry.is_folder,
                          entry.is_folder ? 0 : static_cast<int64_t>(entry.size)};
}

void sort_entries(std::vector<domain::DirEntry>& entries) {
  // Lower-case each name once, not once per comparison.
  std::vector<std::pair<std::string, domain::DirEntry>> keyed;
  keyed.reserve(entries.size());
  // std::move is just a cast here: lower has read the name before the pair's constructor moves the
  // entry.
  for (auto& e : entries) keyed.emplace_back(lower(e.name), std::move(e));
  // Names that differ only in case, such as "A.txt" and "a.txt", have equal keys and keep the
  // order they were listed in.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    if (a.second.dir != b.second.dir) return a.second.dir;
    return a.first < b.first;
  });
  entries.clear();
  for (auto& [key, e] : keyed) entries.push_back(std::move(e));
}

// The last component of a path as Path::file_name gives it: empty pieces and
// "." are skipped; a path ending in ".." (or a root) has none.
std::optional<std::string> last_component(std::string_view path) {
  std::optional<std::string_view> last;
  size_t start = 0;
  // "/data/photos/." splits into an empty piece, "data", "photos" and ".", which leaves "photos".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view piece = path.substr(start, end - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return platform::fs::lossy_utf8(*last);
}

// Compares components as written, so both paths must already be canonical. The root itself counts
// as lying under the root.
bool lies_under(const stdfs::path& root, const stdfs::path& target) {
  // Whole components: /data/mount must not admit /data/mount-other.
  auto r = root.begin(), t = target.begin();
  for (; r != root.end(); ++r, ++t) {
    if (t == target.end() || *r != *t) return false;
  }
  return true;
}

// Walks the tree with a stack of its own instead of recursion, so depth does not use up the call
// stack. Links are counted but not entered, so a link back to a parent cannot make it loop.
uint64_t count_entries(const stdfs::path& folder) {
  uint64_t count = 0;
  std::vector<stdfs::path> pending{folder};
  while (!pending.empty()) {
    stdfs::path next = std::move(pending.back());
    pending.pop_back();
    auto entries = platform::fs::list_folder(next);
    // An unreadable subfolder counts as one entry and its contents are left out, instead of
    // failing the mount.
    if (!entries) continue;
    for (const platform::fs::FolderEntry& e : *entries) {
      ++count;
      if (count >= kMaxCountedEntries) return count;
      if (e.is_folder) pending.push_back(next / e.name);
    }
  }
  return count;
}

}  // namespace

// The same order as the comparison in sort_entries, so the two must change together. This one
// lower-cases both names on each call.
bool entry_is_less(const domain::DirEntry& a, const domain::DirEntry& b) {
  if (a.dir != b.dir) return a.dir;
  return lower(a.name) < lower(b.name);
}

std::string fingerprint(std::vector<std::string> names) {
  // Sorting makes the result independent of the order in which the system lists the folder.
  std::sort(names.begin(), names.end());
  uint64_t h = 0xcbf29ce484222325ULL;
  auto feed = [&](unsigned char byte) {
    h ^= byte;
    h *= 0x100000001b3ULL;
  };
  for (size_t i = 0; i < names.size(); ++i) {
    // Without the separator, "ab" and "c" would hash the same as "a" and "bc".
    if (i > 0) feed(0x01);
    for (char c : names[i]) feed(static_cast<unsigned char>(c));
  }
  return fmt::format("{:016x}", h);
}

Result<domain::FolderScan> scan_folder(const stdfs::path& folder) {
  auto listed = platform::fs::list_folder(folder);
  if (!listed) {
    // Failing to open reads as that; failing on an entry is the bare error.
    std::error_code probe;
    if (!stdfs::is_directory(folder, probe) || listed.error() == std::errc::permission_denied)
      return std::unexpected(
          io_error(listed.error(), content_rows::kListDirFailed, platform::fs::display(folder)));
    return std::unexpected(StoreError::io(listed.error().message()));
  }
  domain::FolderScan scan;
  std::vector<std::string> names;
  for (const platform::fs::FolderEntry& e : *listed) {
    scan.entries.push_back(to_dir_entry(e));
    // The names are gathered before sort_entries moves the entries, and in the converted form that
    // is shown.
    names.push_back(scan.entries.back().name);
  }
  sort_entries(scan.entries);
  scan.fingerprint = fingerprint(std::move(names));
  scan.file_count = count_entries(folder);
  return scan;
}

Result<std::vector<domain::Mount>> list(sqlite::Connection& conn) {
  return content_rows::query_all(conn, kList, map_mount_row);
}

Result<domain::Mount> create(sqlite::Connection& conn, std::string_view path_text,
                             std::string_view label, const std::optional<std::string>& created_by) {
  std::string path(domain::trim_white_space(path_text));
  if (path.empty()) return std::unexpected(StoreError::message("路径是空的"));
  std::error_code ec;
  // The system reads a path only up to a NUL, so such a text would mount
  // another folder than the one it names.
  if (path.find('\0') != std::string::npos || !stdfs::is_directory(stdfs::path(path), ec))
    return std::unexpected(StoreError::message("这个路径不是一个存在的文件夹：" + path));
  // Compares the trimmed text with the stored text; links are not resolved here.
  for (const domain::Mount& m : TRY(list(conn)))
    if (m.path == path)
      return std::unexpected(StoreError::message("这个文件夹已经挂上了：" + path));

  // Scanned before the insert, so a folder that cannot be read leaves no row behind.
  domain::FolderScan scan = TRY(scan_folder(path));

  std::string shown(domain::trim_white_space(label));
  // A blank label falls back to the folder's name, and for "/", which has none, to the path
  // itself.
  if (shown.empty()) shown = last_component(path).value_or(path);

  std::string id = store::new_id();
  TRY(sqlite::run(conn, kInsert, id, path, shown, scan.fingerprint,
                  static_cast<int64_t>(scan.file_count), store::now_ms(conn), created_by));

  // Read back so that the caller gets the mount as list maps it; the entries come from the scan,
  // since the row does not hold them.
  for (domain::Mount& m : TRY(list(conn))) {
    if (m.id != id) continue;
    m.entries = std::move(scan.entries);
    return std::move(m);
  }
  return std::unexpected(StoreError::message("挂载写进去了却读不回来"));
}

Result<bool> remove(sqlite::Connection& conn, std::string_view mount_id) {
  return TRY(sqlite::run(conn, kRemove, store::now_ms(conn), mount_id)) != 0;
}

Result<domain::MountListing> list_entries(std::string_view mount_path, std::string_view relative) {
  std::string rel(relative);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  // "\docs\2024\" becomes "docs/2024". Leading slashes must go, because joining a path with an
  // absolute one drops the left side: root_path / "/etc" would be "/etc".
  size_t first = rel.find_first_not_of('/');
  rel = first == std::string::npos ? std::string() : rel.substr(first);
  while (!rel.empty() && rel.back() == '/') rel.pop_back();

  // Whole pieces are compared, so a folder named "..notes" is still allowed.
  for (size_t start = 0; start <= rel.size();) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    if (std::string_view(rel).substr(start, end - start) == "..")
      return std::unexpected(StoreError::message("不许用 .. 跳出挂载的文件夹"));
    start = end + 1;
  }
  // With leading slashes gone, this still catches a Windows path with a drive, such as "C:/x".
  if (!rel.empty() && stdfs::path(rel).is_absolute())
    return std::unexpected(StoreError::message("只接受挂载文件夹内部的相对路径"));

  stdfs::path root_path{std::string(mount_path)};
  stdfs::path target_path = rel.empty() ? root_path : root_path / rel;

  std::error_code ec;
  // A NUL would cut the path short where the system reads it ("sub\0x" would
  // list "sub"): no folder has such a name.
  if (rel.find('\0') != std::string::npos)
    return std::unexpected(
        io_error(std::make_error_code(std::errc::invalid_argument), content_rows::kMountTargetGone, rel));
  // The root is resolved too: if the mount path is itself a link, its unresolved form would not be
  // a prefix of the resolved target.
  stdfs::path root = stdfs::canonical(root_path, ec);
  if (ec) return std::unexpected(io_error(ec, content_rows::kMountRootGone, mount_path));
  stdfs::path target = stdfs::canonical(target_path, ec);
  if (ec) return std::unexpected(io_error(ec, content_rows::kMountTargetGone, rel));

  // Must follow the resolving: a link in the mount that points to /etc has become "/etc" by now
  // and is refused.
  if (!lies_under(root, target))
    return std::unexpected(StoreError::message("这个路径不在挂载的文件夹里"));
  if (!stdfs::is_directory(target, ec))
    return std::unexpected(StoreError::message("这不是一个文件夹"));

  auto listed = platform::fs::list_folder(target);
  if (!listed) return std::unexpected(
      io_error(listed.error(), content_rows::kListDirFailed, platform::fs::display(target)));
  domain::MountListing listing;
  for (const platform::fs::FolderEntry& e : *listed) listing.entries.push_back(to_dir_entry(e));
  sort_entries(listing.entries);

  std::string shown;
  auto t = target.begin();
  // Skips as many components as the root has, which lies_under has shown to be shared. Root
  // /data/m and target /data/m/a/b give "a/b", and the root itself gives an empty path. After a
  // link, this is the resolved place, not the path asked for.
  for (auto r = root.begin(); r != root.end(); ++r) ++t;
  for (; t != target.end(); ++t) {
    if (!shown.empty()) shown += '/';
    shown += platform::fs::lossy_utf8(t->native());
  }
  listing.path = std::move(shown);
  return listing;
}

}  // namespace tamrisk::mount
