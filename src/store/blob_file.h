// Taking a finished file over into the blob store without reading it: a
// file whose bytes were hashed and flushed to the disk while it was written
// (the upload spool's are) is renamed to its content address, its folder
// entries flushed, or removed when a blob of that content already stands.
// The file must lie on the data folder's volume (the uploads' spool folder
// does), so the rename moves no bytes.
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

// `file` must have been flushed and hold `known.size` bytes of hash
// `known.hash`.
store::Result<AdoptedBlob> place_blob_file(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& file, AdoptedBlob known);

}  // namespace tamrisk::files
