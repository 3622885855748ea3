// The shell's settings file desktop.json ("listen", "join", "allowedHosts")
// and the listen address. The file is looked for beside the program, else in the per-user
// settings folder; only an existing regular file counts, and the first one
// found hides the other completely. Nothing here fails: bad files and values
// fall back to the defaults, reporting on the given error stream where the
// behaviour is visible to the user (the join address).
#pragma once

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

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

// Where the owner lists further host names the server answers to, as the
// server's refusal names it.
inline constexpr const char* allowed_hosts_setting =
    "TAMRISK_ALLOWED_HOSTS（逗号分隔）或 desktop.json 的 \"allowedHosts\"";

// The host names the server answers to besides IP literals and localhost:
// this machine's own (its host name, the name's first label, and that label
// with ".local", as the local network's name service calls it), then those
// of TAMRISK_ALLOWED_HOSTS (comma-separated) or else of the settings file's
// "allowedHosts" (a list of names, or one comma-separated text; logged).
// Trimmed and lower-cased; a port after a listed name is dropped.
std::vector<std::string> allowed_host_names(const Environment& env,
                                            const std::optional<std::filesystem::path>& settings_file,
                                            spdlog::logger& log);

// The "join" address without trailing "/", when it is an http or https one.
std::optional<std::string> read_join_url(const std::optional<std::filesystem::path>& settings_file,
                                         std::ostream& errors);

}  // namespace tamrisk::main
