// The store's readings of time and place: the current instant and the local
// offset from TAMRISK_TZ, read afresh at every call.
//
// A store operation reads "now" from the connection it was given, which
// answers the clock its store was opened with (pool::StoreOptions::clock);
// the same goes for a caller holding the store handle. now_ms() with nothing
// reads the system clock, for the few readers that have no store at hand.
#pragma once

#include <cstdint>

#include "store/pool.h"

namespace tamrisk::store {

// Milliseconds since the Unix epoch; 0 when the clock stands before 1970.
int64_t now_ms();
inline int64_t now_ms(const sqlite::Connection& conn) { return conn.clock().now_ms(); }
inline int64_t now_ms(const pool::PooledConn& conn) { return conn.clock().now_ms(); }
inline int64_t now_ms(const pool::Store& store) { return store.clock.now_ms(); }

// Minutes east of UTC from TAMRISK_TZ; 480 when missing or unreadable.
int32_t tz_offset_minutes();

}  // namespace tamrisk::store
