// The window shell (GTK, WebKitGTK, the tray and notifications) is a module of
// its own, libtamrisk_gui.so, that the program loads only when it is about to
// open a window. A headless run never maps the toolkit's two hundred shared
// libraries, so it starts in a fraction of the time and memory; a machine
// without them still runs the server. The module's one entry is a C function
// taking the small struct below; everything else it needs it finds in the
// program, which exports its symbols for it.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <vector>

#include "appconfig/authority.h"
#include "desktop/startup_gui.h"
#include "store/pool.h"

extern "C" {

struct TamriskWindowStart {
  const char* window_url;
  const std::shared_ptr<tamrisk::pool::Store>* store;
  const tamrisk::appconfig::Authority* authority;
  // Set while the main loop runs: the folder picker shows dialogs only then.
  std::atomic<bool>* window_running;
};

// Runs the window and the tray until the user quits: the exit status, or -1
// when GTK cannot start (the program then goes on headless). A failed set-up
// step answers 1 after writing "Error: " and the reason to standard error.
int tamrisk_window_run(const TamriskWindowStart* start);
}

namespace tamrisk::main {

inline constexpr const char* kWindowModuleFile = "libtamrisk_gui.so";
inline constexpr const char* kWindowModuleEntry = "tamrisk_window_run";

// Where the module may be, in order: beside the program, then in the
// install's library folder (<prefix>/lib/tamrisk beside <prefix>/bin).
std::vector<std::filesystem::path> window_module_places(const std::filesystem::path& program);

// The window shell of this build: the zenity folder picker, a prepare that
// starts loading the module on a thread of its own, and a run that waits for
// that load (or loads the module itself when nothing was prepared). A module
// that is missing or cannot be loaded is logged with the loader's reason and
// the run answers nothing, so the start-up goes on headless.
WindowShell window_module_shell();

}  // namespace tamrisk::main
