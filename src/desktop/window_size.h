// The main window's size from the primary monitor: 1280 by 800 logical pixels,
// made smaller to fit a smaller screen but never below 900 by 600 (so on a
// very small screen the window is larger than the screen). Pure arithmetic;
// the shell asks its toolkit for the monitor and hands the geometry in.
#pragma once

#include <cstdint>
#include <optional>

namespace tamrisk::main {

// Physical pixels and the monitor's scale factor (physical per logical).
struct MonitorGeometry {
  uint32_t width_px;
  uint32_t height_px;
  double scale;
};

struct LogicalSize {
  double width;
  double height;

  bool operator==(const LogicalSize&) const = default;
};

inline constexpr LogicalSize kMainWindowSize{1280, 800};
inline constexpr LogicalSize kMainWindowMinSize{900, 600};

// Without a monitor (or with a scale that is not a positive number) the
// window keeps 1280 by 800.
LogicalSize main_window_size(std::optional<MonitorGeometry> monitor);

}  // namespace tamrisk::main
