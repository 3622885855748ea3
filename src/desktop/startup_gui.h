// The seam between the headless start-up and the desktop window. After every
// other start-up step has run, the start-up hands the window's part to a
// WindowShell: the window address, the store, the data folder and the
// application context. The shell runs the window and tray until the user
// quits and answers the exit status, or answers nothing when it cannot start
// (no GTK), and the program then goes on headless.
//
// default_window_shell() is the shell this build carries; a build without a
// window carries none (an empty run).
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appconfig/app_context.h"
#include "server/app_state.h"
#include "store/pool.h"

namespace tamrisk::main {

struct WindowStart {
  std::string window_url;
  std::shared_ptr<pool::Store> store;
  std::filesystem::path data_dir;
  const appconfig::AppContext* context = nullptr;
};

struct WindowShell {
  // The folder picker the server offers the web interface; empty means the
  // start-up's own, which says that no dialog can be shown.
  server::FolderPicker folder_picker;
  // Starts, at the top of the start-up, what run will need (loading the
  // toolkit), so that it goes on beside the other start-up steps. Called
  // only when a window will be asked for; may be empty.
  std::function<void()> prepare;
  // Runs the window and tray; nothing when the window cannot start.
  std::function<std::optional<int>(const WindowStart&)> run;
};

WindowShell default_window_shell();

}  // namespace tamrisk::main
