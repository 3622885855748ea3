// The module's entry: GTK starts, the set-up step builds the window, the tray
// and the refresher, and the main loop runs until the tray's quit item.
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <spdlog/spdlog.h>

#include <iostream>

#include "desktop/gui/setup.h"
#include "desktop/launcher_icon.h"
#include "desktop/window_module.h"

extern "C" __attribute__((visibility("default"))) int tamrisk_window_run(const TamriskWindowStart* start) {
  using namespace tamrisk;
  if (!gtk_init_check(nullptr, nullptr)) return -1;
  if (!notify_init("Tamrisk")) spdlog::warn("系统通知用不了：libnotify 初始化失败");
  // The App lives until the process ends: the refresher thread keeps using
  // it after the loop has stopped.
  auto* app = new main::App();
  app->authority = start->authority;
  app->store = *start->store;
  app->env = main::process_environment();
  app->tray_icon_folder = gui::tray_icon_folder(app->env);
  if (auto ready = main::setup(*app, start->window_url); !ready) {
    std::cerr << "Error: " << ready.error() << std::endl;
    return 1;
  }
  start->window_running->store(true);
  gtk_main();
  start->window_running->store(false);
  return app->exit_code.value_or(0);
}
