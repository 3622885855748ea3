/*
 * Gives a finished file its place in the blob store by rename, or deletes it when that content is
 * already stored, and answers the same `known` either way.
 */
#include "store/blob_file.h"

#include "store/blob.h"
#include "store/content_rows.h"

namespace tamrisk::files {

namespace {

namespace stdfs = std::filesystem;
using content_rows::io_error;

}  // namespace

store::Result<AdoptedBlob> place_blob_file(const stdfs::path& data_dir, const stdfs::path& file,
                                           AdoptedBlob known) {
  std::optional<stdfs::path> path = blob_path(data_dir, known.hash);
  // A hash that is not a content address fails with invalid_argument before the file is touched.
  if (!path)
    return std::unexpected(io_error(std::make_error_code(std::errc::invalid_argument),
                                    content_rows::kBlobRenameFailed, file));
  std::error_code ec;
  // A blob already under the final name is never rewritten.
  if (stdfs::exists(stdfs::status(*path, ec))) {
    stdfs::remove(file, ec);
    return known;
  }
  const bool new_dir = TRY(make_blob_dir(*path));
  TRY_STATUS(move_into_place(data_dir, file, *path, new_dir));
  return known;
}

}  // namespace tamrisk::files
