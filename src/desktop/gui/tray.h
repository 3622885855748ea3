// The tray icon (Ayatana AppIndicator) with id "main": the day's image,
// title "Tamrisk" and the menu of the tray menu model; choosing an item runs
// on_tray_menu. AppIndicator hosts show icons by file name, so each day's
// image is written once as its own file (day-NN.png) and never rewritten:
// a host that caches by name never shows yesterday's image. Without a tray
// host the indicator stays registered and invisible; nothing fails.
// Main thread only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/gui/app.h"
#include "desktop/tray_menu.h"

namespace tamrisk::main {

std::expected<void, std::string> build_tray(App& app);

// A GTK menu of the entries, each item carrying its id.
std::expected<GtkWidget*, std::string> make_tray_menu(App& app, const std::vector<TrayMenuEntry>& entries);

std::expected<void, std::string> set_tray_day_image(App& app, uint32_t day);

void on_tray_menu(App& app, std::string_view item_id);

// "Ctrl+1" as GTK reads accelerators ("<Control>1"); empty for none.
std::string gtk_accelerator(std::string_view accelerator);

}  // namespace tamrisk::main
