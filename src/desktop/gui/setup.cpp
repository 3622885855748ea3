/*
 * Runs the start-up steps in order, stopping at the first error, and picks the folder for the
 * tray's images.
 */
#include "desktop/gui/setup.h"

#include <spdlog/spdlog.h>

#include "desktop/day_images.h"
#include "desktop/gui/main_window.h"
#include "desktop/gui/refresher.h"
#include "desktop/gui/tray.h"

namespace tamrisk::main {

std::expected<void, std::string> setup(App& app, std::string_view window_address) {
  if (auto window = build_main_window(app, window_address); !window) return window;
  if (auto tray = build_tray(app); !tray) return tray;
  uint32_t day = today_day_of_month();
  set_window_day_icon(app, day);
  // Stored before the thread starts, with the same day the window icon just got.
  remembered_day() = day;
  return spawn_tray_refresher(app);
}

}  // namespace tamrisk::main

namespace tamrisk::gui {

std::filesystem::path tray_icon_folder(const main::EnvLookup& env) {
  // The day folder's sibling: ".../tamrisk/day" gives ".../tamrisk/tray".
  if (auto places = main::launcher_places(env)) return places->icon_folder.parent_path() / "tray";
  return std::filesystem::path(g_get_user_cache_dir()) / "tamrisk" / "tray";
}

}  // namespace tamrisk::gui
