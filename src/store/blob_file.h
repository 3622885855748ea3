// Taking a finished file over into the blob store without reading it: a
// file whose bytes were hashed while it was written (the upload spool's are)
// is flushed and renamed to its content address, or removed when a blob of
// that content already stands. The file must lie on the data folder's volume
// (the uploads' spool folder does), so the rename moves no bytes.
//
// The two steps are apart so that the slow one holds no lock of the
// caller's: flush_file forces the bytes to the disk, place_blob_file then
// renames the file and flushes the folder entries.
//
// Same guarantees as put_blob: a blob reaches its final name only complete.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "store/store_error.h"

namespace tamrisk::files {

struct AdoptedBlob {
  std::string hash;
  uint64_t size = 0;
};

store::Status flush_file(const std::filesystem::path& file);

// `file` must have been flushed and hold `known.size` bytes of hash
// `known.hash`.
store::Result<AdoptedBlob> place_blob_file(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& file, AdoptedBlob known);

}  // namespace tamrisk::files
