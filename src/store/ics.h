// ics: subscribed iCalendar calendars. One calendar_source row per
// subscription; the events of its feed are mirrored into tasks that belong to
// the source (calendar_source_id) and are matched by UID (external_uid):
// created on the first refresh that sees them, overwritten on each later one,
// soft-deleted when they vanish and brought back when they return.
//
// Zone-less times of a feed are read in the fixed local offset (minutes east
// of UTC); time-zone definitions inside the file are not used. Fetching a
// feed and the refresh job that imports it live with the outside services
// (services/ics_fetch.h, services/calendar_refresh.h): the store never
// reaches the network.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/calendar_source.h"
#include "store/ics_reader.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::ics {

using domain::CalendarSource;
using domain::ImportStats;
using pool::PooledConn;
using store::Result;
using store::Status;

inline constexpr size_t kMaxErrorChars = 500;

// ---- sources

// Enabled, never synced, created now; the address is not checked here.
Result<CalendarSource> add_source(PooledConn& conn, std::string_view name, std::string_view url,
                                  std::string_view color);
// Oldest first.
Result<std::vector<CalendarSource>> list_sources(PooledConn& conn);
// Stores the first 500 characters of the message; an unknown id changes nothing.
Status set_source_error(PooledConn& conn, std::string_view id, std::string_view message);
// Removes the source and, for good, every task it brought (soft-deleted ones
// too), all in one transaction; answers the number of tasks removed.
Result<int64_t> delete_source(PooledConn& conn, std::string_view id);

// Applies one feed to the source's tasks in one transaction and stamps the
// source's last_sync_at (clearing last_error). A feed that does not parse
// changes nothing.
Result<ImportStats> import_events(PooledConn& conn, const CalendarSource& source,
                                  std::string_view text, int32_t offset_minutes);
Result<ImportStats> import_events(PooledConn& conn, const CalendarSource& source,
                                  std::string_view text);

}  // namespace tamrisk::ics
