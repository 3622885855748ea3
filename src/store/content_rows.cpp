/*
 * Builds the store error of a failed file-system step and turns query rows into domain records.
 * Each reader gives rows::read_columns a list of record members that is matched to the columns by
 * position, so a query and its reader must keep the same order; two columns of one type swapped on
 * one side would load without an error.
 */
#include "store/content_rows.h"

#include <cerrno>
#include <utility>

#include "platform/fs.h"
#include "store/row_reader.h"

namespace tamrisk::content_rows {

// std::errc names no quota error, so EDQUOT is compared as a generic condition; like
// no_space_on_device it gives disk_full, any other code io.
store::StoreError io_error(const std::error_code& ec, std::string_view context,
                           const std::filesystem::path& path) {
  // A full quota is a full disk to the user.
  const bool full = ec == std::errc::no_space_on_device ||
                    ec == std::error_condition(EDQUOT, std::generic_category());
  return (full ? store::StoreError::disk_full(ec.message()) : store::StoreError::io(ec.message()))
      .context(std::string(context) + platform::fs::display(path));
}

}  // namespace tamrisk::content_rows

namespace tamrisk::files {

store::Result<domain::FileVersion> read_file_row(const sqlite::Statement& row) {
  using V = domain::FileVersion;
  return rows::read_columns(row, &V::id, &V::file_id, &V::blob_hash, &V::size, &V::note,
                            &V::created_at, &V::created_by);
}

store::Result<domain::TaskFile> map_file_list_row(const sqlite::Statement& row) {
  using F = domain::TaskFile;
  // The first four columns are the file's own, the next four its newest version's, the last the
  // count of versions.
  return rows::read_columns(row, &F::id, &F::task_id, &F::name, &F::created_at,
                            &F::latest_version_id, &F::latest_size, &F::latest_at, &F::latest_by,
                            &F::version_count);
}

}  // namespace tamrisk::files

namespace tamrisk::doc {

store::Result<domain::DocVersion> read_version_row(const sqlite::Statement& row) {
  using V = domain::DocVersion;
  return rows::read_columns(row, &V::id, &V::doc_id, &V::rev, &V::parent_version_id, &V::blob_hash,
                            &V::size, &V::note, &V::created_at, &V::created_by);
}

store::Result<domain::Doc> map_doc_row(const sqlite::Statement& row) {
  using D = domain::Doc;
  return rows::read_columns(row, &D::id, &D::task_id, &D::name, &D::created_at);
}

}  // namespace tamrisk::doc

namespace tamrisk::mount {

store::Result<domain::Mount> map_mount_row(const sqlite::Statement& row) {
  using M = domain::Mount;
  return rows::read_columns(row, &M::id, &M::path, &M::label, &M::fingerprint, &M::file_count,
                            &M::created_at);
}

}  // namespace tamrisk::mount
