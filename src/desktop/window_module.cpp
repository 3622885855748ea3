#include "desktop/window_module.h"

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <string>
#include <system_error>

#include "desktop/folder_picker.h"

namespace tamrisk::main {

namespace fs = std::filesystem;

namespace {

using WindowEntry = int (*)(const TamriskWindowStart*);

// Loads the module from the first place that has it and finds its entry;
// nothing (after a warning with the loader's reason) when none will load.
WindowEntry load_window_module() {
  std::error_code ec;
  fs::path program = fs::read_symlink("/proc/self/exe", ec);
  std::string reason = "找不到 " + std::string(kWindowModuleFile);
  for (const fs::path& place : window_module_places(program)) {
    if (!fs::exists(place, ec)) continue;
    // RTLD_NOW: a module that does not fit this program fails here, with a
    // reason, and not halfway through the window's start.
    void* module = dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
      const char* error = dlerror();
      reason = error ? error : place.string();
      continue;
    }
    if (auto entry = reinterpret_cast<WindowEntry>(dlsym(module, kWindowModuleEntry))) return entry;
    const char* error = dlerror();
    reason = error ? error : std::string(kWindowModuleEntry);
    dlclose(module);
  }
  spdlog::warn("窗口模块加载不了：{}", reason);
  return nullptr;
}

}  // namespace

std::vector<fs::path> window_module_places(const fs::path& program) {
  if (program.empty() || !program.has_parent_path()) return {};
  fs::path folder = program.parent_path();
  return {folder / kWindowModuleFile, folder.parent_path() / "lib" / "tamrisk" / kWindowModuleFile};
}

WindowShell window_module_shell() {
  auto window_running = std::make_shared<std::atomic<bool>>(false);
  WindowShell shell;
  shell.folder_picker =
      spawn_folder_picker(FolderDialog{"zenity", [window_running] { return window_running->load(); }});
  shell.run = [window_running](const WindowStart& start) -> std::optional<int> {
    WindowEntry entry = load_window_module();
    if (!entry) return std::nullopt;
    TamriskWindowStart arguments{start.window_url.c_str(), &start.store,
                                 start.context ? &start.context->authority : nullptr,
                                 window_running.get()};
    int status = entry(&arguments);
    if (status < 0) return std::nullopt;
    return status;
  };
  return shell;
}

}  // namespace tamrisk::main
