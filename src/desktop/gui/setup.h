// The window shell's run: GTK starts, the set-up step builds the main
// window, the tray and the refresher, and the main loop runs until the
// tray's quit item. window_shell() pairs that run with the folder picker the
// server is given; the picker shows dialogs only while a window runs (a
// headless run answers that there is no display).
#pragma once

#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "appconfig/authority.h"
#include "desktop/gui/app.h"
#include "server/app_state.h"
#include "store/pool.h"

namespace tamrisk::main {

// The set-up step, on the main thread before the loop: window (its failure
// ends the set-up), tray (likewise), the window icon of the day, the
// remembered day, the refresher thread.
std::expected<void, std::string> setup(App& app, std::string_view window_address);

}  // namespace tamrisk::main

namespace tamrisk::gui {

struct WindowRun {
  std::string window_url;
  std::shared_ptr<pool::Store> store;
  const appconfig::Authority* authority = nullptr;
};

struct Shell {
  server::FolderPicker folder_picker;
  // The exit status after the loop ends; nothing when GTK cannot start
  // (the caller goes on headless). A failed set-up step answers 1 after
  // writing "Error: " and the reason to standard error.
  std::function<std::optional<int>(const WindowRun&)> run;
};

Shell window_shell();

// Where the tray's day images go: beside the launcher's day icons.
std::filesystem::path tray_icon_folder(const main::EnvLookup& env);

}  // namespace tamrisk::gui
