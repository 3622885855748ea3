// Local folders mounted into the workspace for browsing. A mount is a row in
// the table mount with a summary taken once, when the folder is mounted (the
// number of entries beneath it and a fingerprint of its top level); browsing
// reads the folder live and never copies, hashes, watches or changes it.
//
// Listing inside a mount resolves links and compares whole path components,
// so neither ".." nor a link inside the mount leads out of it. create and
// remove want the store's write connection; scan_folder and list_entries
// touch the file system only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/mount.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::mount {

using store::Result;

inline constexpr uint64_t kMaxCountedEntries = 20'000;

Result<domain::Mount> create(sqlite::Connection& conn, std::string_view path,
                             std::string_view label, const std::optional<std::string>& created_by);
// The live mounts, oldest first, each with an empty entries list.
Result<std::vector<domain::Mount>> list(sqlite::Connection& conn);
// True when a live mount was marked removed.
Result<bool> remove(sqlite::Connection& conn, std::string_view mount_id);

Result<domain::FolderScan> scan_folder(const std::filesystem::path& folder);
// The folder `relative` (either separator, slashes at both ends ignored)
// inside the mount whose stored path is `mount_path`.
Result<domain::MountListing> list_entries(std::string_view mount_path, std::string_view relative);

// Folders first, then by lower-cased name in byte order.
bool entry_is_less(const domain::DirEntry& a, const domain::DirEntry& b);

// 64-bit FNV-1a of the sorted top-level names joined by U+0001, as 16
// lower-case hex digits.
std::string fingerprint(std::vector<std::string> names);

}  // namespace tamrisk::mount
