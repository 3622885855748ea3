#include "desktop/window_size.h"

#include <algorithm>
#include <cmath>

namespace tamrisk::main {

LogicalSize main_window_size(std::optional<MonitorGeometry> monitor) {
  if (!monitor || !std::isfinite(monitor->scale) || monitor->scale <= 0) return kMainWindowSize;
  const double logical_width = monitor->width_px / monitor->scale;
  const double logical_height = monitor->height_px / monitor->scale;
  // The lower bound first, then the upper: a small screen still gets 900 by 600.
  return {
      std::min(std::max(logical_width - 60, kMainWindowMinSize.width), kMainWindowSize.width),
      std::min(std::max(logical_height - 90, kMainWindowMinSize.height), kMainWindowSize.height),
  };
}

}  // namespace tamrisk::main
