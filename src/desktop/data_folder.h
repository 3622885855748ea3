// Where the program keeps its things on Linux. The data folder is
// TAMRISK_DATA when set, else ${XDG_DATA_HOME:-$HOME/.local/share}/Tamrisk;
// it holds the database, blobs, backups, logs, web files and the work folder.
// The per-user local application folder (fallback for the agent documents) is
// ${XDG_DATA_HOME:-$HOME/.local/share}/tamrisk-desktop, the per-user settings
// folder ${XDG_CONFIG_HOME:-$HOME/.config}/tamrisk. Without HOME the working
// folder "." stands in. Nothing here writes except create_private_dir.
#pragma once

#include <filesystem>
#include <optional>

#include "desktop/startup_env.h"
#include "store/store_error.h"

namespace tamrisk::main {

namespace fs = std::filesystem;

fs::path data_dir(const Environment& env);
fs::path local_app_data_dir(const Environment& env);
fs::path user_config_dir(const Environment& env);

// The folder of the running executable (from /proc/self/exe).
std::optional<fs::path> executable_dir();

// Creates the folder with its parents; the folder itself is made 0700,
// since the data folder holds password hashes and secrets.
store::Status create_private_dir(const fs::path& dir);

}  // namespace tamrisk::main
