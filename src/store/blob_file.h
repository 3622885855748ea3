// Taking a finished file over into the blob store without reading it into
// memory: the bytes are hashed in one pass over the file, flushed, and the
// file is renamed to its content address, or removed when a blob of that
// content already stands. The file must lie on the data folder's volume
// (the uploads' spool folder does), so the rename moves no bytes.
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

store::Result<AdoptedBlob> adopt_blob_file(const std::filesystem::path& data_dir,
                                           const std::filesystem::path& file);

}  // namespace tamrisk::files
