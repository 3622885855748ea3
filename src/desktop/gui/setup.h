// The set-up step of the window shell: the main window, the tray and the
// refresher, built on the main thread once GTK runs (gui/module.cpp starts
// GTK and the main loop).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "desktop/gui/app.h"

namespace tamrisk::main {

// The set-up step, on the main thread before the loop: window (its failure
// ends the set-up), tray (likewise), the window icon of the day, the
// remembered day, the refresher thread.
std::expected<void, std::string> setup(App& app, std::string_view window_address);

}  // namespace tamrisk::main

namespace tamrisk::gui {

// Where the tray's day images go: beside the launcher's day icons.
std::filesystem::path tray_icon_folder(const main::EnvLookup& env);

}  // namespace tamrisk::gui
