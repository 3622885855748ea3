/*
 * Carries the refresher's requests from its own thread to the widgets on the main loop. A toolkit
 * call goes out as a lambda through on_main_thread and its result comes back in a captured local,
 * while file and store work runs directly on the calling thread. A new menu takes two calls:
 * build_tray_menu parks it in app_.pending_menu and set_tray_menu hands it to the indicator, so
 * the second fails unless the first has succeeded since the last hand-over.
 */
#include "desktop/gui/refresher.h"

#include <system_error>
#include <thread>

#include "desktop/gui/main_window.h"
#include "desktop/gui/tray.h"
#include "desktop/launcher_icon.h"

namespace tamrisk::main {

bool GtkTrayShell::has_tray() {
  bool present = false;
  on_main_thread([&] { present = app_.tray != nullptr; });
  return present;
}

std::expected<void, std::string> GtkTrayShell::set_tray_day_image(uint32_t day) {
  std::expected<void, std::string> result;
  // Writing to a local by reference works because the call waits for the lambda to finish.
  on_main_thread([&] { result = main::set_tray_day_image(app_, day); });
  return result;
}

// Writing files and reading the store need no toolkit: they stay on the
// refresher's thread and keep the main loop free.
void GtkTrayShell::sync_launcher_icon(uint32_t day) {
  // An empty std::function throws when called, so without a lookup the process environment is read
  // instead.
  if (app_.env) {
    sync_desktop_icon(day, app_.env);
  } else {
    sync_desktop_icon(day);
  }
}

void GtkTrayShell::set_window_day_icon(uint32_t day) {
  on_main_thread([&] { main::set_window_day_icon(app_, day); });
}

std::optional<LiveSegment> GtkTrayShell::live_segment() {
  return app_.store ? tray_live_segment(*app_.store) : std::nullopt;
}

std::expected<void, std::string> GtkTrayShell::build_tray_menu(const std::vector<TrayMenuEntry>& entries) {
  std::expected<void, std::string> result;
  on_main_thread([&] {
    auto menu = make_tray_menu(app_, entries);
    if (!menu) {
      result = std::unexpected(menu.error());
      return;
    }
    // A menu that was built but not set is still owned here and would leak once the pointer is
    // overwritten.
    if (app_.pending_menu) gtk_widget_destroy(app_.pending_menu);
    // Sinking turns the new menu's floating reference into an owned one, which keeps it alive
    // until set_tray_menu runs.
    app_.pending_menu = g_object_ref_sink(*menu);
  });
  return result;
}

std::expected<void, std::string> GtkTrayShell::set_tray_menu() {
  std::expected<void, std::string> result;
  on_main_thread([&] {
    if (!app_.tray) {
      result = std::unexpected(std::string("托盘图标不在了"));
      return;
    }
    if (!app_.pending_menu) {
      result = std::unexpected(std::string("没有新菜单"));
      return;
    }
    app_indicator_set_menu(app_.tray, GTK_MENU(app_.pending_menu));
    // Gives up the reference taken in build_tray_menu; the indicator now holds its own.
    g_object_unref(app_.pending_menu);
    app_.pending_menu = nullptr;
  });
  return result;
}

std::expected<void, std::string> spawn_tray_refresher(App& app) {
  try {
    // The shell and refresher live on the new thread's stack, but app is captured by reference and
    // must outlive the detached thread.
    std::thread([&app] {
      GtkTrayShell shell(app);
      TrayRefresher refresher(shell);
      refresher.run([] { std::this_thread::sleep_for(kTrayRefreshEvery); });
    }).detach();
  } catch (const std::system_error& error) {
    return std::unexpected(std::string("托盘刷新线程起不来：") + error.what());
  }
  return {};
}

}  // namespace tamrisk::main
