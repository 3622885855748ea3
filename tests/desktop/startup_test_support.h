// Small helpers of the start-up tests: a temporary folder removed at the end,
// file writing and reading back, and a logger whose lines a test can read back.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/ostream_sink.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "support/file_bytes.h"

namespace startup_test {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = fs::temp_directory_path() / ("tamrisk-startup-" + std::to_string(rd()) + std::to_string(rd()));
    fs::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using tamrisk::testing::file_bytes;

struct CapturedLog {
  std::ostringstream lines;
  std::shared_ptr<spdlog::logger> logger;

  CapturedLog() {
    auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(lines);
    sink->set_pattern("%l %v");
    logger = std::make_shared<spdlog::logger>("tamrisk_desktop", sink);
    logger->set_level(spdlog::level::trace);
  }
  std::string text() const { return lines.str(); }
  spdlog::logger& operator*() { return *logger; }
};

}  // namespace startup_test
