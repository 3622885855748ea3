// The spool folder of uploads (<data>/uploads): the server writes each file
// upload there as it arrives and moves it into the blob store once stored,
// so a file left there was cut off by a crash or a kill. At start-up, before
// the server listens, no upload is under way and every such file is stale.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

namespace tamrisk::main {

// The folder below the data folder that the file routes spool into.
inline constexpr std::string_view kUploadSpoolFolder = "uploads";

struct SpoolSweep {
  size_t removed = 0;
  size_t failed = 0;  // spool files that could not be removed (left as they are)
};

// Removes the spool files (regular files named as the server names them,
// "upload-…") of the folder; anything else there, links and folders among
// them, is left alone. A missing folder is nothing to sweep.
SpoolSweep sweep_upload_spool(const std::filesystem::path& spool_folder);

}  // namespace tamrisk::main
