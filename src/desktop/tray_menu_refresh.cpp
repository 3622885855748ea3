/*
 * Compares the current day and live segment with the last recorded ones and calls the shell only
 * when they differ. The day is recorded through remembered_day(), the segment in last_segment_.
 * The loop sleeps before its first pass, so nothing is refreshed until that sleep returns.
 */
#include "desktop/tray_menu_refresh.h"

#include <spdlog/spdlog.h>

#include "desktop/day_images.h"

namespace tamrisk::main {

TrayRefresher::TrayRefresher(TrayShell& shell, std::function<uint32_t()> today)
    : shell_(shell), today_(std::move(today)) {}

std::function<uint32_t()> TrayRefresher::today_day_of_month_fn() { return [] { return today_day_of_month(); }; }

void TrayRefresher::pass() {
  refresh_day();
  refresh_menu();
}

void TrayRefresher::run(const std::function<void()>& sleep) {
  for (;;) {
    sleep();
    pass();
  }
}

void TrayRefresher::refresh_day() {
  const uint32_t day = today_();
  if (day == remembered_day().load()) return;
  if (shell_.has_tray()) {
    if (auto set = shell_.set_tray_day_image(day)) {
      spdlog::info("托盘图标已跨零点更新到 {} 号", day);
    } else {
      spdlog::warn("换托盘图标失败：{}", set.error());
    }
  }
  // Launcher and window icons follow the day even without a tray or after its image failed.
  shell_.sync_launcher_icon(day);
  shell_.set_window_day_icon(day);
  remembered_day().store(day);
}

void TrayRefresher::refresh_menu() {
  std::optional<LiveSegment> segment = shell_.live_segment();
  // The outer optional separates "nothing recorded" from "recorded as no segment", so two passes
  // in a row without a segment still count as unchanged.
  if (last_segment_ && *last_segment_ == segment) return;
  spdlog::info("{}", tray_segment_log_line(segment));
  if (auto built = shell_.build_tray_menu(tray_menu_entries(segment)); !built) {
    spdlog::warn("重建托盘菜单失败：{}", built.error());
    return;
  }
  // Returning here leaves the segment unrecorded, so the next pass builds the menu again.
  if (!shell_.has_tray()) return;
  if (auto set = shell_.set_tray_menu(); !set) {
    spdlog::warn("换托盘菜单失败：{}", set.error());
    return;
  }
  spdlog::debug("托盘菜单已更新：{}",
                debug_form(segment ? std::optional<std::string>(segment->head) : std::nullopt));
  // Moved last, because the log line above still reads segment->head.
  last_segment_ = std::move(segment);
}

std::string debug_form(const std::optional<std::string>& text) {
  if (!text) return "None";
  std::string out = "Some(\"";
  for (char c : *text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out.push_back(c);
    }
  }
  return out + "\")";
}

}  // namespace tamrisk::main
