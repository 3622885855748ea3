/*
 * Keeps a task's named files as rows with versions whose content lies in the blob store, and
 * copies the newest versions into a work folder on disk. A save finds or creates the file row,
 * writes the blob and then adds a version row, unless the content equals the newest version. The
 * save functions open no transaction, so a caller that wants the file row and the version row to
 * stand or fall together has to hold one. export_to_work_dir and file_of_work_copy share
 * work_copy_name, which ties a stored name to its copy on disk.
 */
#include "store/files.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cerrno>

#include "domain/ids.h"
#include "domain/validate_text.h"
#include "platform/fs.h"
#include "store/blob.h"
#include "store/content_rows.h"

namespace tamrisk::files {

namespace {

namespace stdfs = std::filesystem;
using store::StoreError;
using content_rows::io_error;
using platform::fs::Links;

// The newest-version rule in one place: greatest created_at, then last inserted.
#define TAMRISK_NEWEST_FIRST " ORDER BY created_at DESC, rowid DESC"

constexpr std::string_view kFindFile = "SELECT id FROM file WHERE task_id = ?1 AND name = ?2";
constexpr std::string_view kCreateFile =
    "INSERT INTO file (id, task_id, name, created_at, created_by) VALUES (?1, ?2, ?3, ?4, ?5)";
// Two versions saved in the same millisecond have equal times; the higher rowid, the later insert,
// then wins.
constexpr std::string_view kNewestVersion =
    "SELECT id, blob_hash FROM file_version WHERE file_id = ?1" TAMRISK_NEWEST_FIRST " LIMIT 1";
constexpr std::string_view kAddVersion =
    "INSERT INTO file_version (id, file_id, blob_hash, size, note, created_at, created_by) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// The LEFT JOIN keeps a file that has no version yet: its version columns are null and its count
// is 0. The inner SELECT uses the same newest-first order as the other queries, so the list and
// save_version_with agree on which version is newest.
constexpr std::string_view kTaskFiles =
    "SELECT f.id, f.task_id, f.name, f.created_at, v.id, v.size, v.created_at, v.created_by, "
    "(SELECT COUNT(*) FROM file_version WHERE file_id = f.id) FROM file f "
    "LEFT JOIN file_version v ON v.id = (SELECT id FROM file_version WHERE file_id = f.id"
    TAMRISK_NEWEST_FIRST " LIMIT 1) WHERE f.task_id = ?1 ORDER BY f.created_at";
const std::string kVersionsOfFile =
    fmt::format("SELECT {} FROM file_version WHERE file_id = ?1" TAMRISK_NEWEST_FIRST, kVersionColumns);
const std::string kOneVersion = fmt::format("SELECT {} FROM file_version WHERE id = ?1", kVersionColumns);
// Each distinct content counts once, however many versions or files of the task share it: two
// versions of one 10-byte blob and one of a 5-byte blob make 15. MAX only picks the size that the
// rows of one hash have in common.
constexpr std::string_view kTaskUsage =
    "SELECT COALESCE(SUM(size), 0) FROM ( SELECT MAX(v.size) AS size FROM file_version v "
    "JOIN file f ON f.id = v.file_id WHERE f.task_id = ?1 GROUP BY v.blob_hash )";
// The figure the version triggers keep (schema), and what it stands for.
constexpr std::string_view kStoredBytes = "SELECT bytes FROM stored_bytes WHERE id = 1";
// Here content shared between tasks counts once as well, so the usages of the tasks can add up to
// more than this figure.
constexpr std::string_view kWorkspaceUsage =
    "SELECT COALESCE(SUM(size), 0) FROM ( SELECT MAX(v.size) AS size FROM file_version v "
    "GROUP BY v.blob_hash )";
// The table's figure sits in the row with id 1; this overwrites it or creates it when it is
// missing.
constexpr std::string_view kSetStoredBytes =
    "INSERT OR REPLACE INTO stored_bytes (id, bytes) VALUES (1, ?1)";
constexpr std::string_view kHashesOfFile = "SELECT blob_hash FROM file_version WHERE file_id = ?1";

#undef TAMRISK_NEWEST_FIRST

constexpr std::string_view kLinkLeftAlone = "工作目录里是链接，不写进去：";
constexpr std::string_view kCopySkipped = "这份工作副本写不了，已跳过：";

// Failures that belong to one copy's name or to what already sits under it
// (a link, a folder), as opposed to the disk or the folder itself.
bool refused_name(const std::error_code& err) {
  switch (err.value()) {
    case ENAMETOOLONG:
    case EILSEQ:
    case EINVAL:
    case ELOOP:
    case EISDIR:
      return true;
    // Anything else, such as a full disk (ENOSPC), would hit the next copy as well, so the export
    // stops there.
    default:
      return false;
  }
}

Result<std::optional<std::string>> query_file_id(sqlite::Connection& conn, std::string_view task_id,
                                                 std::string_view name) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, kFindFile));
  TRY_STATUS(stmt.bind_all(task_id, name));
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(stmt.get_text(0));
}

struct Newest {
  std::string id;
  std::string blob_hash;
};

Result<std::optional<Newest>> query_latest_version(sqlite::Connection& conn,
                                                   std::string_view file_id) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, kNewestVersion));
  TRY_STATUS(stmt.bind_all(file_id));
  if (!TRY(stmt.step())) return std::nullopt;
  return Newest{TRY(stmt.get_text(0)), TRY(stmt.get_text(1))};
}

// The statement and task_id have to fit together: an SQL text with ?1 needs the id, one without a
// parameter needs none.
Result<int64_t> query_usage(sqlite::Connection& conn, std::string_view sql,
                            std::optional<std::string_view> task_id) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, sql));
  if (task_id) TRY_STATUS(stmt.bind_all(*task_id));
  if (!TRY(stmt.step())) return int64_t{0};
  return TRY(stmt.get_i64(0));
}

Result<std::vector<std::string>> query_hashes(sqlite::Connection& conn, std::string_view file_id) {
  return content_rows::query_all(
      conn, kHashesOfFile, [](const sqlite::Statement& row) { return row.get_text(0); }, file_id);
}

}  // namespace

// Only ASCII letters, digits, "_" and "-" pass. Since "." is not among them, "." and ".." fail
// along with both separators; "a_b-1" passes and "a.b" does not. An empty id is refused because it
// would name the work folder itself.
bool is_task_folder_name(std::string_view task_id) {
  if (task_id.empty()) return false;
  for (char c : task_id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Reduces a stored name to its last piece, splitting at both "/" and "\" on every platform:
// "src/lib\main.c" gives "main.c", "a/./" gives "a" and "a/.." gives none. The result holds no
// separator, so joined to the task's folder it names an entry directly inside it.
std::optional<std::string> work_copy_name(std::string_view stored_name) {
  // Empty pieces and "." vanish, as in a path's components; a trailing ".."
  // leaves no name at all.
  std::optional<std::string_view> last;
  size_t start = 0;
  // With <= an empty name and a name ending in a separator get one last, empty piece, which is
  // ignored; start then becomes size + 1 and the loop ends.
  while (start <= stored_name.size()) {
    size_t end = stored_name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = stored_name.size();
    std::string_view piece = stored_name.substr(start, end - start);
    if (!piece.empty() && piece != ".") last = piece;
    start = end + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  // A control character (a line break, an escape) in a file name on the
  // user's disk only ever misleads whoever reads a listing of it.
  for (unsigned char c : *last)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  return std::string(*last);
}

// Finds the stored name behind a copy in the work folder. Different names can lead to one copy:
// "a/x.txt" and "b/x.txt" both become "x.txt", and the file created first is the one returned. A
// name that gives no copy name equals nothing and is passed over.
Result<std::optional<std::string>> file_of_work_copy(sqlite::Connection& conn,
                                                     std::string_view task_id,
                                                     std::string_view copy_name) {
  // The files the copy writes, in its order: one without versions has none.
  for (domain::TaskFile& file : TRY(list_for_task(conn, task_id)))
    if (file.latest_version_id && work_copy_name(file.name) == copy_name)
      return std::move(file.name);
  return std::nullopt;
}

// The callback lets the caller decide how the bytes reach the blob store; only the hash and size
// come back. None means that the content equals the newest version, which is a success without a
// new row. If write_blob fails after a new file row was inserted, only a rollback by the caller
// takes that row away again.
Result<std::optional<domain::FileVersion>> save_version_with(
    sqlite::Connection& conn, std::string_view task_id, std::string_view name,
    const BlobWriter& write_blob, std::string_view note,
    const std::optional<std::string>& created_by, int64_t now) {
  // The trimmed name is used for the lookup and for the insert, so " a.txt " and "a.txt" are the
  // same file.
  std::string_view trimmed = domain::trim_white_space(name);
  if (trimmed.empty()) return std::unexpected(StoreError::message("文件名不能为空"));

  std::optional<std::string> file_id = TRY(query_file_id(conn, task_id, trimmed));
  if (!file_id) {
    std::string id = domain::new_id();
    TRY(sqlite::run(conn, kCreateFile, id, task_id, trimmed, now, created_by));
    file_id = std::move(id);
  }

  // The blob is written before its version row is inserted, so a failure here leaves no row that
  // names content which was not stored.
  StoredBlob blob = TRY(write_blob());

  std::optional<Newest> newest = TRY(query_latest_version(conn, *file_id));
  // Only the newest version is compared, so going back to older content is recorded: A, B, A gives
  // three versions. A file created just above has no newest version and gets its first one even
  // when the content is empty.
  if (newest && newest->blob_hash == blob.hash) return std::nullopt;

  domain::FileVersion version{
      .id = domain::new_id(),
      .file_id = *file_id,
      .blob_hash = std::move(blob.hash),
      .size = static_cast<int64_t>(blob.size),
      .note = std::string(note),
      .created_at = now,
      .created_by = created_by,
  };
  // Newest is decided by created_at, which is the caller's `now`. A version given an earlier time
  // than an existing one is stored but does not become the newest.
  TRY(sqlite::run(conn, kAddVersion, version.id, version.file_id, version.blob_hash, version.size,
                  version.note, version.created_at, version.created_by));
  return version;
}

Result<std::optional<domain::FileVersion>> save_version(
    sqlite::Connection& conn, const stdfs::path& data_dir, std::string_view task_id,
    std::string_view name, std::string_view content, std::string_view note,
    const std::optional<std::string>& created_by, int64_t now) {
  // Capturing by reference is enough, since save_version_with calls this before it returns.
  auto write_blob = [&]() -> Result<StoredBlob> {
    std::string hash = TRY(put_blob(data_dir, content));
    return StoredBlob{std::move(hash), content.size()};
  };
  return save_version_with(conn, task_id, name, write_blob, note, created_by, now);
}

Result<std::vector<domain::TaskFile>> list_for_task(sqlite::Connection& conn,
                                                    std::string_view task_id) {
  return content_rows::query_all(conn, kTaskFiles, map_file_list_row, task_id);
}

Result<std::vector<domain::FileVersion>> list_versions(sqlite::Connection& conn,
                                                       std::string_view file_id) {
  return content_rows::query_all(conn, kVersionsOfFile, read_file_row, file_id);
}

Result<std::optional<domain::FileVersion>> get_version(sqlite::Connection& conn,
                                                       std::string_view version_id) {
  return content_rows::query_first(conn, kOneVersion, read_file_row, version_id);
}

Result<int64_t> task_usage_bytes(sqlite::Connection& conn, std::string_view task_id) {
  return query_usage(conn, kTaskUsage, task_id);
}

Result<int64_t> workspace_usage_bytes(sqlite::Connection& conn) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, kStoredBytes));
  if (TRY(stmt.step())) return TRY(stmt.get_i64(0));
  // Without its row the figure is not kept: counted from the versions.
  return query_usage(conn, kWorkspaceUsage, std::nullopt);
}

// Counts the versions afresh and rewrites the kept figure when it differs; true means that it was
// rewritten. Count, comparison and write share one transaction, so no version can be added between
// the count and the new figure.
Result<bool> repair_workspace_usage(sqlite::Connection& conn) {
  sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn));
  const int64_t counted = TRY(query_usage(conn, kWorkspaceUsage, std::nullopt));
  auto stmt = TRY(sqlite::Statement::prepare(conn, kStoredBytes));
  // A missing row stops at the first half and counts as not kept, so the figure is created below
  // even when the count is 0.
  const bool kept = TRY(stmt.step()) && TRY(stmt.get_i64(0)) == counted;
  // A stepped SELECT stays active until it is reset; this ends the read before the same row is
  // written and the transaction closes.
  TRY_STATUS(stmt.reset());
  // Only reads have run so far, so there is nothing to commit.
  if (kept) return false;
  TRY(sqlite::run(conn, kSetStoredBytes, counted));
  TRY_STATUS(tx.commit());
  return true;
}

// Brings the task's work folder up to the newest versions without touching the user's own edits.
// The result counts the copies written, not the files: of three files with one already current and
// one edited by the user, it is 1.
Result<int64_t> export_to_work_dir(sqlite::Connection& conn, const stdfs::path& data_dir,
                                   std::string_view task_id) {
  // The id becomes a folder name: "..", "/" or "\" in it would write outside
  // the work folder.
  if (!is_task_folder_name(task_id))
    return std::unexpected(StoreError::message(fmt::format("任务 id 不能当文件夹名：{}", task_id)));
  stdfs::path dir = data_dir / "work" / std::string(task_id);
  std::error_code ec;
  stdfs::create_directories(dir, ec);
  if (ec) return std::unexpected(io_error(ec, content_rows::kWorkDirFailed, dir));
  // create_directories is content with a link to an existing folder, and the copies would then
  // land wherever it points. symlink_status looks at the entry itself instead of following it.
  if (stdfs::is_symlink(stdfs::symlink_status(dir, ec))) {
    spdlog::warn("{}{}", kLinkLeftAlone, platform::fs::display(dir));
    return 0;
  }

  int64_t written = 0;
  for (const domain::TaskFile& file : TRY(list_for_task(conn, task_id))) {
    if (!file.latest_version_id) continue;
    // The list row carries the newest version's id but not its blob hash, which the comparison and
    // the read below need.
    std::optional<domain::FileVersion> newest = TRY(get_version(conn, *file.latest_version_id));
    if (!newest) continue;
    std::optional<std::string> copy_name = work_copy_name(file.name);
    if (!copy_name) continue;
    stdfs::path target = dir / *copy_name;

    // Nothing under that name is the usual case on a first export: the status is then neither a
    // link nor an existing file, and the copy is written straight away.
    const stdfs::file_status status = stdfs::symlink_status(target, ec);
    if (stdfs::is_symlink(status)) {
      spdlog::warn("{}{}", kLinkLeftAlone, platform::fs::display(target));
      continue;
    }
    // What is on disk decides. With versions 1, 2 and 3, a copy equal to 3 is current and skipped,
    // one equal to 1 or 2 is an outdated export and is replaced by 3, and anything else stays as
    // it is.
    if (stdfs::exists(status)) {
      auto bytes = platform::fs::read_file(target, Links::refuse);
      std::string on_disk = sha256_hex(bytes ? std::string_view(*bytes) : std::string_view());
      if (on_disk == newest->blob_hash) continue;
      std::vector<std::string> hashes = TRY(query_hashes(conn, file.id));
      bool older_version = std::find(hashes.begin(), hashes.end(), on_disk) != hashes.end();
      // Content that was never a version is the user's own edit: keep it.
      if (!older_version) continue;
    }

    std::optional<std::string> content = TRY(read_blob(data_dir, newest->blob_hash));
    // A version whose blob is gone costs only its own copy; the other files are still written.
    if (!content) continue;
    // A byte copy of its own, never a link to the blob: editors write in
    // place, and the blob (also hard-linked by the daily backup) must not
    // change with them.
    if (auto err = platform::fs::write_file(target, *content, /*flush=*/false, Links::refuse)) {
      // Copies written before this error stay in place. A later export finds them equal to the
      // newest version and skips them.
      if (!refused_name(err)) return std::unexpected(io_error(err, content_rows::kWorkCopyFailed, target));
      // One name this file system cannot hold must not keep the folder of
      // the task from opening; the file stays reachable through the page.
      spdlog::warn("{}{}（{}）", kCopySkipped, platform::fs::display(target), err.message());
      continue;
    }
    ++written;
  }
  return written;
}

}  // namespace tamrisk::files
