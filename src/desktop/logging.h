// The log: one file, logs/tamrisk.log in the data folder, opened for
// appending at start-up (moved to tamrisk.log.1 first when it is larger than
// 10,485,760 bytes) and written line by line under one lock, so lines from
// different threads never interleave. Every line has one format:
//   2026-12-15T05:30:28.123456Z  INFO tamrisk_desktop: message
// The filter is a directive list ("info,tamrisk_desktop=debug"): a bare level
// and target=level pairs, the longest matching target prefix deciding.
// TAMRISK_LOG replaces it when it holds a valid list.
//
// Targets are spdlog logger names: desktop_log() is "tamrisk_desktop", the
// default logger (spdlog::info etc.) is "tamrisk".
#pragma once

#include <spdlog/common.h>
#include <spdlog/logger.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/startup_env.h"
#include "store/store_error.h"

namespace tamrisk::main {

inline constexpr uintmax_t log_rotate_above = 10'485'760;
inline constexpr const char* default_log_filter = "info,tamrisk_desktop=debug";
inline constexpr const char* desktop_target = "tamrisk_desktop";
inline constexpr const char* default_target = "tamrisk";

class LogFilter {
 public:
  static std::optional<LogFilter> parse(std::string_view directives);
  spdlog::level::level_enum level_for(std::string_view target) const;
  bool allows(std::string_view target, spdlog::level::level_enum level) const;

 private:
  spdlog::level::level_enum fallback_ = spdlog::level::err;
  std::vector<std::pair<std::string, spdlog::level::level_enum>> targets_;
};

// The one line of an event, line break included.
std::string format_log_line(std::chrono::system_clock::time_point time, spdlog::level::level_enum level,
                            std::string_view target, std::string_view message);

// Moves tamrisk.log to tamrisk.log.1 when it is over the limit; failures
// are passed over.
void rotate_log(const std::filesystem::path& logs_dir);

// Creates logs/, rotates, opens the file and installs the loggers.
store::Status init_logging(const std::filesystem::path& data_dir, const Environment& env);

// The shell's own logger; before init_logging it discards everything.
spdlog::logger& desktop_log();

}  // namespace tamrisk::main
