/*
 * Turns an optional live segment into a flat list of menu entries and maps a chosen id back to an
 * action. The ids are the only link between the two, so an id changed in one must change in the
 * other.
 */
#include "desktop/tray_menu.h"

namespace tamrisk::main {
namespace {

using Kind = TrayMenuEntry::Kind;

TrayMenuEntry item(std::string id, std::string text, bool enabled, std::string accelerator = {}) {
  return {Kind::Item, std::move(id), std::move(text), enabled, std::move(accelerator)};
}

TrayMenuEntry separator() { return {Kind::Separator, {}, {}, false, {}}; }

}  // namespace

std::vector<TrayMenuEntry> tray_menu_entries(const std::optional<LiveSegment>& segment) {
  std::vector<TrayMenuEntry> entries;
  if (segment) {
    // With a segment the list has eight entries, without one the last four. These greyed ids have
    // no case in tray_action.
    entries.push_back(item("now_head", segment->head, false));
    entries.push_back(item("now_sub", segment->sub, false));
    entries.push_back(item("transcribe", "启动转录", false));
    entries.push_back(separator());
  }
  entries.push_back(item("show", "显示 Tamrisk", true, "Ctrl+1"));
  entries.push_back(item("settings", "设置…", true, "Ctrl+,"));
  entries.push_back(separator());
  entries.push_back(item("quit", "完全退出 Tamrisk", true));
  return entries;
}

std::string tray_segment_log_line(const std::optional<LiveSegment>& segment) {
  if (!segment) return "托盘动态段：今天没有进行中或即将开始的活动";
  return "托盘动态段：" + segment->head + " / " + segment->sub;
}

TrayAction tray_action(std::string_view item_id) {
  if (item_id == "show") return TrayAction::Show;
  if (item_id == "settings") return TrayAction::Settings;
  if (item_id == "quit") return TrayAction::Quit;
  // Also the answer for a separator, whose id is empty.
  return TrayAction::Unhandled;
}

}  // namespace tamrisk::main
