// Small helpers of the start-up tests: a temporary folder removed at the end,
// file writing and reading back, and a logger whose lines a test can read back.
#pragma once

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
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

// What a logger wrote, as "level message" lines. The sink locks each write
// and each read, so a test may read it while a thread it started still logs.
struct CapturedLog {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
  std::shared_ptr<spdlog::logger> logger;

  CapturedLog() {
    sink->set_pattern("%l %v");
    logger = std::make_shared<spdlog::logger>("tamrisk_desktop", sink);
    logger->set_level(spdlog::level::trace);
  }
  std::string text() const {
    std::string all;
    for (const auto& line : sink->last_formatted()) all += line;
    return all;
  }
  spdlog::logger& operator*() { return *logger; }
};

}  // namespace startup_test
