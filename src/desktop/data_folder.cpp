/*
 * Works out the program's folders from the environment and creates private ones. The three lookups
 * only build paths, so a returned folder need not exist yet.
 */
#include "desktop/data_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tamrisk::main {
namespace {

// XDG base folders count only when absolute, as the base-directory rules say.
fs::path xdg_home(const Environment& env, const char* variable, const char* fallback_below_home) {
  // A relative value is passed over like an unset one, and the lookup goes on to HOME.
  if (auto value = env.get(variable); value && !value->empty() && fs::path(*value).is_absolute()) return *value;
  if (auto home = env.get("HOME"); home && !home->empty()) return fs::path(*home) / fallback_below_home;
  return ".";
}

}  // namespace

fs::path data_dir(const Environment& env) {
  // Taken as given: unlike the XDG base, it need not be absolute and gets no "Tamrisk" appended.
  if (auto value = env.get("TAMRISK_DATA")) return *value;
  return xdg_home(env, "XDG_DATA_HOME", ".local/share") / "Tamrisk";
}

fs::path local_app_data_dir(const Environment& env) {
  return xdg_home(env, "XDG_DATA_HOME", ".local/share") / "tamrisk-desktop";
}

fs::path user_config_dir(const Environment& env) { return xdg_home(env, "XDG_CONFIG_HOME", ".config") / "tamrisk"; }

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

store::Status create_private_dir(const fs::path& dir) {
  std::error_code ec;
  bool created = fs::create_directories(dir, ec);
  if (ec) return std::unexpected(store::StoreError::io(ec.message()).context("创建目录失败 " + dir.string()));
  // Only a folder made by this call gets the mode; one that already existed keeps its own, and
  // parents created on the way keep the default.
  if (created && ::chmod(dir.c_str(), 0700) != 0)
    return std::unexpected(store::StoreError::io(std::strerror(errno)).context("设置目录权限失败 " + dir.string()));
  return {};
}

}  // namespace tamrisk::main
