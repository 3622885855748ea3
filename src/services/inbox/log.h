// The log target of the mail-reply reader and the poller. Lines go through
// the default logger's sinks under the name "tamrisk_server::inbox", so the
// log file's filter can single them out.
#pragma once

#include <memory>
#include <string_view>

#include <spdlog/spdlog.h>

namespace tamrisk::inbox {

inline constexpr std::string_view kLogTarget = "tamrisk_server::inbox";

// Taken afresh at each use: the default logger is replaced once logging is
// set up, after which every line must reach the new one.
inline std::shared_ptr<spdlog::logger> logger() {
  return spdlog::default_logger()->clone(std::string(kLogTarget));
}

}  // namespace tamrisk::inbox
