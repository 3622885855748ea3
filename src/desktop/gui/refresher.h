// The tray refresher's toolkit side: a TrayShell whose calls run on the GTK
// main loop (the refresher thread waits for each), and the thread that runs
// the refresher's passes every 30 s for the rest of the process.
#pragma once

#include <memory>

#include "desktop/gui/app.h"
#include "desktop/tray_menu_refresh.h"

namespace tamrisk::main {

class GtkTrayShell final : public TrayShell {
 public:
  explicit GtkTrayShell(App& app) : app_(app) {}

  bool has_tray() override;
  std::expected<void, std::string> set_tray_day_image(uint32_t day) override;
  void sync_launcher_icon(uint32_t day) override;
  void set_window_day_icon(uint32_t day) override;
  std::optional<LiveSegment> live_segment() override;
  std::expected<void, std::string> build_tray_menu(const std::vector<TrayMenuEntry>& entries) override;
  std::expected<void, std::string> set_tray_menu() override;

 private:
  App& app_;
};

// Starts the refresher thread; the thread is never joined. Fails when the
// thread cannot be started.
std::expected<void, std::string> spawn_tray_refresher(App& app);

}  // namespace tamrisk::main
