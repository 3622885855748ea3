// A whole file read back byte for byte, for tests that check what was
// written to disk (an upload, a spool file, a log of a helper process).
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tamrisk::testing {

// The file's bytes; "" when it is missing or cannot be read.
inline std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace tamrisk::testing
