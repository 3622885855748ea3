// The demo workspace: three members (the user, a colleague and a hidden coding
// agent) and nine tasks on the days around today, written once into a
// database that has never had a member, so a first start shows a populated
// calendar instead of an empty one.
#pragma once

#include <cstdint>

#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::store {

// Writes the demo data on the write connection, all of it or (on failure)
// nothing, in one transaction. True when written; false when the workspace
// ever had a member (soft-deleted ones count). Instants come from the
// connection's clock; the days are reckoned at `tz_offset_minutes` east of UTC.
Result<bool> seed_demo_data(pool::PooledConn& conn, int32_t tz_offset_minutes);

// The instant of 00:00 of the local day containing `now`, at the fixed offset.
int64_t local_midnight_ms(int64_t now, int32_t tz_offset_minutes);

}  // namespace tamrisk::store
