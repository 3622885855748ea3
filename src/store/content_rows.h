// The row readers of the content store's queries and the context texts of its
// file-system steps. Readers take columns by position: texts only from text,
// integers only from integer storage, NULL only where the record field is
// optional; anything else fails the row with the binding's conversion error.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "domain/doc.h"
#include "domain/file.h"
#include "domain/mount.h"
#include "store/sqlite.h"

namespace tamrisk::content_rows {

// Context texts put in front of a failed file-system step; the path follows.
inline constexpr std::string_view kBlobDirFailed = "建 blob 目录失败：";
inline constexpr std::string_view kBlobWriteFailed = "写 blob 失败：";
inline constexpr std::string_view kBlobRenameFailed = "落盘 blob 失败：";
inline constexpr std::string_view kBlobReadFailed = "读 blob 失败：";
inline constexpr std::string_view kWorkDirFailed = "建工作目录失败：";
inline constexpr std::string_view kWorkCopyFailed = "写工作副本失败：";
inline constexpr std::string_view kListDirFailed = "读不到目录：";
inline constexpr std::string_view kMountRootGone = "挂载的文件夹打不开了：";
inline constexpr std::string_view kMountTargetGone = "这个文件夹打不开：";

// The failed step's error with the context text and the path, as shown.
store::StoreError io_error(const std::error_code& ec, std::string_view context,
                           const std::filesystem::path& path);

}  // namespace tamrisk::content_rows

namespace tamrisk::files {

// Selected between "SELECT " and the rest of every file-version query.
inline constexpr std::string_view kVersionColumns =
    "id, file_id, blob_hash, size, note, created_at, created_by";

// One row of kVersionColumns.
store::Result<domain::FileVersion> read_file_row(const sqlite::Statement& row);
// One row of the task's file list: the file, its newest version, the count.
store::Result<domain::TaskFile> map_file_list_row(const sqlite::Statement& row);

}  // namespace tamrisk::files

namespace tamrisk::doc {

inline constexpr std::string_view kVersionColumns =
    "id, doc_id, rev, parent_version_id, blob_hash, size, note, created_at, created_by";

// One row of kVersionColumns.
store::Result<domain::DocVersion> read_version_row(const sqlite::Statement& row);
// "id, task_id, name, created_at" of a document; latest_rev / latest_at stay 0.
store::Result<domain::Doc> map_doc_row(const sqlite::Statement& row);

}  // namespace tamrisk::doc

namespace tamrisk::mount {

// "id, path, label, fingerprint, file_count, created_at"; entries stay empty.
store::Result<domain::Mount> map_mount_row(const sqlite::Statement& row);

}  // namespace tamrisk::mount

namespace tamrisk::content_rows {

// Steps a prepared, bound statement to its end, reading each row with `read`;
// the first row that fails ends the list with that error.
template <class Read>
auto collect(sqlite::Statement& stmt, Read read)
    -> store::Result<std::vector<typename decltype(read(stmt))::value_type>> {
  std::vector<typename decltype(read(stmt))::value_type> items;
  while (true) {
    bool row = TRY(stmt.step());
    if (!row) break;
    items.push_back(TRY(read(stmt)));
  }
  return items;
}

template <class Read>
using RowOf = typename decltype(std::declval<Read>()(std::declval<sqlite::Statement&>()))::value_type;

// Every row of `sql` with `args` bound in order, each read with `read`.
template <class Read, class... Args>
auto query_all(sqlite::Connection& conn, std::string_view sql, Read read, const Args&... args)
    -> store::Result<std::vector<RowOf<Read>>> {
  auto stmt = TRY(sqlite::Statement::prepare(conn, sql));
  if constexpr (sizeof...(Args) > 0) TRY_STATUS(stmt.bind_all(args...));
  return collect(stmt, read);
}

// The first row of `sql` with `args` bound, read with `read`; none when the
// query answers no row.
template <class Read, class... Args>
auto query_first(sqlite::Connection& conn, std::string_view sql, Read read, const Args&... args)
    -> store::Result<std::optional<RowOf<Read>>> {
  auto stmt = TRY(sqlite::Statement::prepare(conn, sql));
  if constexpr (sizeof...(Args) > 0) TRY_STATUS(stmt.bind_all(args...));
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(read(stmt));
}

}  // namespace tamrisk::content_rows
