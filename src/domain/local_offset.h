// The server's fixed local offset: minutes east of UTC that place the demo
// data and read the zone-less times of imported calendars (never the feeds).
// It comes from the text of TAMRISK_TZ; the reading of the variable itself is
// store::tz_offset_minutes, so this stays a pure function of the text.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace tamrisk::domain {

inline constexpr int32_t kDefaultOffsetMinutes = 480;  // UTC+8

// The text trimmed of white space, then an optional sign and one or more ASCII
// digits that fit a signed 32-bit integer; anything else (or no text, or text
// that is not UTF-8) gives the default. The value is not range-checked.
int32_t parse_offset_minutes(std::optional<std::string_view> text);

}  // namespace tamrisk::domain
