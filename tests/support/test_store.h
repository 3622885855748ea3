// Test helpers over a fresh store: TempDir is a folder removed with the
// object; TempStore opens a new, fully migrated `tamrisk.db` in one, with its
// own secret protector (key file beside the data folder, never the user's)
// and its own secrets map, so no test touches process-wide state. Its clock
// is the system's unless the test hands over one (a domain::ManualClock to
// move it).
//
//   tamrisk::testing::TempStore db;
//   auto conn = db.write();          // a PooledConn, or the test fails
//   tasks::insert(conn, ...);
//
// Opening failures throw std::runtime_error with the full error text, which
// GoogleTest reports as the test's failure.
#pragma once

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/clock.h"
#include "platform/secret_protector.h"
#include "store/keys.h"
#include "store/pool.h"

namespace tamrisk::testing {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tamrisk-test-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Captures what is logged through spdlog's default logger while it lives,
// as "level message" lines, and puts the previous logger back afterwards.
class LogCapture {
 public:
  LogCapture()
      : previous_(spdlog::default_logger()),
        sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096)) {
    sink_->set_pattern("%l %v");
    auto logger = std::make_shared<spdlog::logger>("capture", sink_);
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~LogCapture() { spdlog::set_default_logger(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  // How many captured lines contain `text`.
  size_t count(const std::string& text) const {
    auto all = lines();
    return static_cast<size_t>(std::count_if(all.begin(), all.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    }));
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

// Pool timings short enough that a test waiting for a busy pool fails fast.
inline pool::PoolOptions quick_pool_options() {
  pool::PoolOptions options;
  options.wait = std::chrono::seconds(5);
  return options;
}

class TempStore {
 public:
  explicit TempStore(domain::Clock clock) : TempStore(quick_pool_options(), std::move(clock)) {}
  explicit TempStore(pool::PoolOptions options = quick_pool_options(), domain::Clock clock = {})
      : dir_(std::make_unique<TempDir>()),
        dir(dir_->path()),
        data_dir(dir / "data"),
        path((data_dir / "tamrisk.db").string()),
        protector(std::make_shared<platform::UserKeyProtector>(dir / "user" / "protect.key")),
        secrets(std::make_shared<keys::AppSecrets>()) {
    pool::StoreOptions store_options;
    store_options.pool = std::move(options);
    store_options.protector = protector;
    store_options.secrets = secrets;
    store_options.clock = std::move(clock);
    auto opened = pool::open_store(path, store_options);
    if (!opened) throw std::runtime_error("open_store: " + opened.error().full_text());
    store = std::move(*opened);
  }

  pool::PooledConn write() const {
    auto conn = pool::write_conn(store);
    if (!conn) throw std::runtime_error(conn.error().full_text());
    return std::move(*conn);
  }

  pool::PooledConn read() const {
    auto conn = pool::read_conn(store);
    if (!conn) throw std::runtime_error(conn.error().full_text());
    return std::move(*conn);
  }

 private:
  std::unique_ptr<TempDir> dir_;  // first member: removed after the store closes

 public:
  std::filesystem::path dir;       // the temporary folder
  std::filesystem::path data_dir;  // dir/data, the data folder
  std::string path;                // data_dir/tamrisk.db
  std::shared_ptr<platform::UserKeyProtector> protector;
  std::shared_ptr<keys::AppSecrets> secrets;
  pool::Store store;
};

}  // namespace tamrisk::testing
