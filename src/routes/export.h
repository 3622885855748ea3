// The calendar export: the caller's visible tasks of a window (by default a
// year either side of now) as one iCalendar file to download, written by the
// one feed writer under the calendar name "Tamrisk".
#pragma once

#include <cstdint>

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

inline constexpr int64_t kExportDefaultReachMs = 31'536'000'000;  // 365 days

// GET /api/export.ics?from=&to=
server::Response export_ics(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
