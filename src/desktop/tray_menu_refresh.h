// The tray refresher: every 30 s it moves the tray, launcher and window icons
// to the new local day after midnight, and rebuilds the tray menu when the
// live segment's texts changed. The toolkit side sits behind TrayShell, whose
// implementation carries each call over to the main loop; this class only
// decides what to do and logs it, so it runs without a display.
//
// A day change is applied once, whatever its outcome (a failed icon is not
// retried before the next day); a menu that failed to build or to be set is
// tried again on the next pass, because the last segment is kept only after
// success. One refresher runs on one thread; it takes no lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "desktop/live_segment.h"
#include "desktop/tray_menu.h"

namespace tamrisk::main {

class TrayShell {
 public:
  virtual ~TrayShell() = default;

  // Whether the tray icon with id "main" exists.
  virtual bool has_tray() = 0;
  virtual std::expected<void, std::string> set_tray_day_image(uint32_t day) = 0;
  // The launcher icon of the day (logs its own outcome).
  virtual void sync_launcher_icon(uint32_t day) = 0;
  // The window labelled "main", when it still exists (logs its own failure).
  virtual void set_window_day_icon(uint32_t day) = 0;
  virtual std::optional<LiveSegment> live_segment() = 0;
  // Makes the menu from the entries; the error is the toolkit's.
  virtual std::expected<void, std::string> build_tray_menu(const std::vector<TrayMenuEntry>& entries) = 0;
  // Gives the tray icon the menu last built.
  virtual std::expected<void, std::string> set_tray_menu() = 0;
};

class TrayRefresher {
 public:
  TrayRefresher(TrayShell& shell, std::function<uint32_t()> today = today_day_of_month_fn());

  // One pass: the day check, then the menu check.
  void pass();

  // Passes forever, each after `sleep` returned (30 s in the program).
  [[noreturn]] void run(const std::function<void()>& sleep);

  static std::function<uint32_t()> today_day_of_month_fn();

 private:
  void refresh_day();
  void refresh_menu();

  TrayShell& shell_;
  std::function<uint32_t()> today_;
  // Nothing recorded yet differs from every real segment, so the first pass
  // always rebuilds the menu.
  std::optional<std::optional<LiveSegment>> last_segment_;
};

inline constexpr std::chrono::seconds kTrayRefreshEvery{30};

// "Some(\"…\")" or "None", the debug form the menu log line shows.
std::string debug_form(const std::optional<std::string>& text);

}  // namespace tamrisk::main
