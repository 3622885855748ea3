// The main window: label "main", title "Tamrisk", the window address in a
// web view, sized from the primary monitor (at least 900 by 600), with the
// navigation rule applied to every load. Addresses the rule refuses stay out
// of the window; http and https ones go to the system opener instead.
// Asked to close, the window first lets the page finish its last saves (the
// event "tamrisk:window-closing", a few seconds at most). Main thread only.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/gui/app.h"
#include "desktop/window_size.h"

namespace tamrisk::main {

// The primary monitor's physical size and scale; nothing without a monitor.
std::optional<MonitorGeometry> primary_monitor_geometry();

// Fails with "窗口 URL 不合法：" and the reason for an unusable address.
std::expected<void, std::string> build_main_window(App& app, std::string_view window_address);

// Gives the window labelled "main" the day's small image; no window, no
// change. A failure is logged.
void set_window_day_icon(App& app, uint32_t day);

// Hands an address to the system opener (xdg-open), without a shell.
void open_externally(std::string_view address);

// The origin ("scheme://host:port", default ports filled in) of an address,
// or nothing when it has no host.
std::optional<std::string> web_origin(std::string_view address);

}  // namespace tamrisk::main
