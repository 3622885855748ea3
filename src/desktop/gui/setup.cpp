#include "desktop/gui/setup.h"

#include <libnotify/notify.h>
#include <spdlog/spdlog.h>

#include <iostream>

#include "desktop/day_images.h"
#include "desktop/gui/folder_picker.h"
#include "desktop/gui/main_window.h"
#include "desktop/gui/refresher.h"
#include "desktop/gui/tray.h"

namespace tamrisk::main {

std::expected<void, std::string> setup(App& app, std::string_view window_address) {
  if (auto window = build_main_window(app, window_address); !window) return window;
  if (auto tray = build_tray(app); !tray) return tray;
  uint32_t day = today_day_of_month();
  set_window_day_icon(app, day);
  remembered_day() = day;
  return spawn_tray_refresher(app);
}

}  // namespace tamrisk::main

namespace tamrisk::gui {

std::filesystem::path tray_icon_folder(const main::EnvLookup& env) {
  if (auto places = main::launcher_places(env)) return places->icon_folder.parent_path() / "tray";
  return std::filesystem::path(g_get_user_cache_dir()) / "tamrisk" / "tray";
}

Shell window_shell() {
  auto window_running = std::make_shared<std::atomic<bool>>(false);
  Shell shell;
  shell.folder_picker = main::spawn_folder_picker(
      main::FolderDialog{"zenity", [window_running] { return window_running->load(); }});
  shell.run = [window_running](const WindowRun& start) -> std::optional<int> {
    if (!gtk_init_check(nullptr, nullptr)) return std::nullopt;
    if (!notify_init("Tamrisk")) spdlog::warn("系统通知用不了：libnotify 初始化失败");
    // The App lives until the process ends: the refresher thread keeps
    // using it after the loop has stopped.
    auto* app = new main::App();
    app->authority = start.authority;
    app->store = start.store;
    app->env = main::process_environment();
    app->tray_icon_folder = tray_icon_folder(app->env);
    if (auto ready = main::setup(*app, start.window_url); !ready) {
      std::cerr << "Error: " << ready.error() << std::endl;
      return 1;
    }
    window_running->store(true);
    gtk_main();
    window_running->store(false);
    return app->exit_code.value_or(0);
  };
  return shell;
}

}  // namespace tamrisk::gui
