// The current-time view: the open tasks of the present local week in three
// buckets (started before today, starting today, starting on one of the six
// following days), today reckoned in a fixed offset the caller may give (480
// minutes east of UTC by default) around an instant the caller may give.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

inline constexpr int32_t kNowDefaultOffsetMinutes = 480;

// Whether the local week around `now` in the offset can be reckoned in 64-bit
// milliseconds; the text of the refusal when it cannot.
std::expected<void, std::string> check_week_reckoning(int64_t now, int32_t offset_minutes);

// GET /api/now?tz=&now=
server::Response now(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
