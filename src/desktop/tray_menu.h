// The tray icon's menu as data: the shell's toolkit code walks these entries
// to build its menu, and hands the id of a chosen item to tray_action. The
// live group comes first and only with a live segment; its three items are
// greyed (they inform, "启动转录" has no action). The menu is always rebuilt
// whole, never edited item by item.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/live_segment.h"

namespace tamrisk::main {

inline constexpr std::string_view kTrayIconId = "main";
inline constexpr std::string_view kTrayTooltip = "Tamrisk";
inline constexpr std::string_view kMainWindowLabel = "main";
// The settings item tells the page twice: the application event and a DOM event.
inline constexpr std::string_view kOpenSettingsEvent = "tamrisk-open-settings";
inline constexpr std::string_view kOpenSettingsScript =
    "window.dispatchEvent(new CustomEvent('tamrisk:open',{detail:'settings'}))";

struct TrayMenuEntry {
  enum class Kind { Item, Separator };

  Kind kind = Kind::Item;
  std::string id;
  std::string text;
  bool enabled = false;
  std::string accelerator;  // empty for none

  bool operator==(const TrayMenuEntry&) const = default;
};

std::vector<TrayMenuEntry> tray_menu_entries(const std::optional<LiveSegment>& segment);

// The info line logged for every menu built.
std::string tray_segment_log_line(const std::optional<LiveSegment>& segment);

enum class TrayAction { Show, Settings, Quit, Unhandled };

TrayAction tray_action(std::string_view item_id);

}  // namespace tamrisk::main
