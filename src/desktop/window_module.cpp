#include "desktop/window_module.h"

#include <dlfcn.h>
#include <spdlog/spdlog.h>

#include <expected>
#include <future>
#include <string>
#include <system_error>
#include <thread>

#include "desktop/folder_picker.h"

namespace tamrisk::main {

namespace fs = std::filesystem;

namespace {

using WindowEntry = int (*)(const TamriskWindowStart*);
using LoadedModule = std::expected<WindowEntry, std::string>;

// Loads the module from the first place that has it and finds its entry, or
// the loader's reason when none will load.
LoadedModule load_window_module() {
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
  return std::unexpected(reason);
}

// The module's load, started ahead on a thread of its own (the toolkit's two
// hundred libraries take longer than the rest of the start-up) or, when
// nobody started it, done on the spot.
class ModuleLoad {
 public:
  void start() {
    if (loaded_.valid()) return;
    std::promise<LoadedModule> promise;
    loaded_ = promise.get_future().share();
    // Detached: a start-up that stops early does not wait for the toolkit.
    std::thread([promise = std::move(promise)]() mutable { promise.set_value(load_window_module()); }).detach();
  }

  LoadedModule get() {
    if (!loaded_.valid()) return load_window_module();
    return loaded_.get();
  }

 private:
  std::shared_future<LoadedModule> loaded_;
};

}  // namespace

std::vector<fs::path> window_module_places(const fs::path& program) {
  if (program.empty() || !program.has_parent_path()) return {};
  fs::path folder = program.parent_path();
  return {folder / kWindowModuleFile, folder.parent_path() / "lib" / "tamrisk" / kWindowModuleFile};
}

WindowShell window_module_shell() {
  auto window_running = std::make_shared<std::atomic<bool>>(false);
  auto load = std::make_shared<ModuleLoad>();
  WindowShell shell;
  shell.prepare = [load] { load->start(); };
  shell.folder_picker =
      spawn_folder_picker(FolderDialog{"zenity", [window_running] { return window_running->load(); }});
  shell.run = [window_running, load](const WindowStart& start) -> std::optional<int> {
    LoadedModule entry = load->get();
    if (!entry) {
      spdlog::warn("窗口模块加载不了：{}", entry.error());
      return std::nullopt;
    }
    TamriskWindowStart arguments{start.window_url.c_str(), &start.store,
                                 start.context ? &start.context->authority : nullptr,
                                 window_running.get()};
    int status = (*entry)(&arguments);
    if (status < 0) return std::nullopt;
    return status;
  };
  return shell;
}

}  // namespace tamrisk::main
