// Files attached to tasks by name, with every saved content kept as a version
// whose bytes live in the blob store, and the copy of each file's newest
// version into the task's work folder <data>/work/<task id>/.
//
// Versions are never changed or removed. The newest version of a file is the
// one with the greatest created_at, the one inserted last among equals.
// save_version writes and wants the store's write connection; the others only
// read. No operation keeps state between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/file.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::files {

using store::Result;

// The blob of a version being saved: its hash and byte count.
struct StoredBlob {
  std::string hash;
  uint64_t size = 0;
};
using BlobWriter = std::function<Result<StoredBlob>()>;

// save_version with the bytes put into the blob store by `write_blob` (called
// once the file row exists), so a caller whose bytes sit in a file can move
// them there without holding them in memory.
Result<std::optional<domain::FileVersion>> save_version_with(
    sqlite::Connection& conn, std::string_view task_id, std::string_view name,
    const BlobWriter& write_blob, std::string_view note,
    const std::optional<std::string>& created_by, int64_t now);
// Saves `content` as a new version of the task's file `name` (trimmed),
// creating the file on its first save. None when the content equals the
// newest version's: nothing is written then.
Result<std::optional<domain::FileVersion>> save_version(
    sqlite::Connection& conn, const std::filesystem::path& data_dir, std::string_view task_id,
    std::string_view name, std::string_view content, std::string_view note,
    const std::optional<std::string>& created_by, int64_t now);

// The task's files, oldest first, each with its newest version and count.
Result<std::vector<domain::TaskFile>> list_for_task(sqlite::Connection& conn,
                                                    std::string_view task_id);
// The file's versions, newest first.
Result<std::vector<domain::FileVersion>> list_versions(sqlite::Connection& conn,
                                                       std::string_view file_id);
Result<std::optional<domain::FileVersion>> get_version(sqlite::Connection& conn,
                                                       std::string_view version_id);

// Stored bytes, each distinct content counted once at its largest size.
Result<int64_t> task_usage_bytes(sqlite::Connection& conn, std::string_view task_id);
// Read from the figure the database keeps beside the versions, which every
// write of a version moves in its own statement.
Result<int64_t> workspace_usage_bytes(sqlite::Connection& conn);
// Counts the workspace's bytes from the versions and writes the kept figure
// where it differs (a write connection); true when it did.
Result<bool> repair_workspace_usage(sqlite::Connection& conn);

// Writes the newest version of each of the task's files into its work folder
// where the copy there is missing or an untouched older version; a local
// change that is no version is left alone. Links in the work folder are never
// followed: a link (or a linked task folder) is left as it is, with a log
// line, and so is a copy whose name the file system refuses. Answers the
// number written.
Result<int64_t> export_to_work_dir(sqlite::Connection& conn, const std::filesystem::path& data_dir,
                                   std::string_view task_id);

// Whether a task id may name a folder under work/: one or more of
// A-Z a-z 0-9 _ -.
bool is_task_folder_name(std::string_view task_id);

// The name a stored file name has in the work folder: its last component,
// with "/" and "\" both separating. None when it has none (such as "..").
std::optional<std::string> work_copy_name(std::string_view stored_name);

// The stored name of the task's file whose copy export_to_work_dir names
// `copy_name` (the first such file with a version in list order, the one
// the copy writes), or none when no file's copy is named so. A copy named
// otherwise than its file ("a/b.txt" is copied as b.txt) is that file, not
// a new one.
Result<std::optional<std::string>> file_of_work_copy(sqlite::Connection& conn,
                                                     std::string_view task_id,
                                                     std::string_view copy_name);

// The upload limit, which the watcher also applies before reading a file.
inline constexpr uint64_t kMaxFileBytes = 536'870'912;

}  // namespace tamrisk::files
