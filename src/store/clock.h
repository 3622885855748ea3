// The store's readings of time and place: the current instant (through the
// process clock hook of domain/clock.h, so tests that set it see their clock
// here too) and the local offset from TAMRISK_TZ, read afresh at every call.
#pragma once

#include <cstdint>

namespace tamrisk::store {

// Milliseconds since the Unix epoch; 0 when the clock stands before 1970.
int64_t now_ms();

// Minutes east of UTC from TAMRISK_TZ; 480 when missing or unreadable.
int32_t tz_offset_minutes();

}  // namespace tamrisk::store
