// The window shell's application: what the GTK side of the program holds
// while it runs — the windows by label, the main window's web view, the tray
// icon, the page's event listeners and the permission authority that decides
// the page's calls. One App exists per run; it lives on the main thread and
// every member is touched only there (other threads reach it through
// on_main_thread).
#pragma once

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/authority.h"
#include "desktop/launcher_icon.h"
#include "store/pool.h"

namespace tamrisk::main {

struct PageListener {
  uint64_t id;
  std::string event;
  uint64_t handler;  // the page's callback id
};

struct App {
  const appconfig::Authority* authority = nullptr;
  std::shared_ptr<pool::Store> store;
  EnvLookup env;
  // Where the tray's day images are written, one file per day.
  std::filesystem::path tray_icon_folder;

  std::map<std::string, GtkWindow*, std::less<>> windows;
  WebKitWebView* main_view = nullptr;
  // The scheme, host and port of the window address: only pages of this
  // origin are answered by the bridge.
  std::string window_origin;
  std::string window_host;

  AppIndicator* tray = nullptr;
  GtkWidget* pending_menu = nullptr;  // built by the refresher, not yet set

  std::vector<PageListener> listeners;
  uint64_t next_listener_id = 1;

  // Where the page's last primary press happened, for window dragging.
  struct Press {
    int button = 1;
    int root_x = 0;
    int root_y = 0;
    uint32_t time = 0;
  } last_press;

  std::optional<int> exit_code;

  GtkWindow* window(std::string_view label) const;
  void quit(int code);
};

// Runs `work` on the main loop's thread and waits for it; on the main thread
// itself it runs at once.
void on_main_thread(std::function<void()> work);

}  // namespace tamrisk::main
