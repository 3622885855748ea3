// The calendar export: the caller's visible tasks of a window (by default a
// year either side of now) as one iCalendar file to download, written by the
// one feed writer under the calendar name "Tamrisk".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "domain/task.h"
#include "server/app_state.h"
#include "server/http.h"
#include "server/api_error.h"
#include "store/pool.h"

namespace tamrisk::routes {

inline constexpr int64_t kExportDefaultReachMs = 31'536'000'000;  // 365 days

// Which rows a feed keeps, by their visibility and creator.
using FeedFilter = std::function<bool(domain::Visibility, std::optional<std::string_view> created_by)>;

// The feed of the live tasks overlapping [from, to) that `keep` lets through,
// in start order, written as the store reads the rows: the repeating tasks
// (read first, with the occurrences taken out of them) as their series, the
// rest as one event each. The export and a share link's whole-calendar feed.
error::ApiResult<std::string> range_feed(pool::PooledConn& conn, int64_t from, int64_t to,
                                         const FeedFilter& keep, std::string_view calendar_name);

// GET /api/export.ics?from=&to=
server::Response export_ics(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
