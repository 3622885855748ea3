// Small helpers of the content-store tests: a fresh temporary folder removed
// afterwards, and whole-file reads and writes.
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "support/file_bytes.h"

namespace tamrisk::testing_content {

class TempDir {
 public:
  TempDir() {
    // Process id and counter together keep folders apart, both between test programs running at
    // once and between objects in one program.
    static std::atomic<int> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            ("tamrisk-content-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A folder left by an earlier process with the same id would otherwise bring its files into
    // the test.
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    // The error_code overloads report failures without throwing from the destructor. Owner rights
    // are added back first because a folder without write permission cannot be emptied.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  // A copy's destructor would delete the folder while the other object still uses it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rest) const { return path_ / rest; }

 private:
  std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, const std::string& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_text(const std::filesystem::path& path) {
  return testing::file_bytes(path);
}

}  // namespace tamrisk::testing_content
