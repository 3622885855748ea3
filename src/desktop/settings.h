// The shell's settings file desktop.json ("listen", "join") and the listen
// address. The file is looked for beside the program, else in the per-user
// settings folder; only an existing regular file counts, and the first one
// found hides the other completely. Nothing here fails: bad files and values
// fall back to the defaults, reporting on the given error stream where the
// behaviour is visible to the user (the join address).
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>

#include <spdlog/logger.h>

#include "desktop/startup_env.h"

namespace tamrisk::main {

inline constexpr const char* default_listen_address = "127.0.0.1:8787";

std::optional<std::filesystem::path> desktop_json_path(const std::optional<std::filesystem::path>& executable_dir,
                                                       const Environment& env);

// TAMRISK_LISTEN unchanged, else the trimmed "listen" of the settings file
// (logged), else the default.
std::string listen_addr(const Environment& env, const std::optional<std::filesystem::path>& settings_file,
                        spdlog::logger& log);

// The "join" address without trailing "/", when it is an http or https one.
std::optional<std::string> read_join_url(const std::optional<std::filesystem::path>& settings_file,
                                         std::ostream& errors);

}  // namespace tamrisk::main
