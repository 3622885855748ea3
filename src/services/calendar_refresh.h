// The refresh job of a subscribed calendar: fetch the feed (holding no
// connection), then import it on the write connection in one transaction
// (ics::import_events). A failed fetch is recorded on the source and answered
// as BadGateway with the fetch error's full text; a failure to record it, or
// of the import, is answered through the store-error conversion. Runs on a
// blocking pool, never on request threads.
#pragma once

#include "domain/calendar_source.h"
#include "services/ics_fetch.h"
#include "server/api_error.h"
#include "store/pool.h"

namespace tamrisk::ics {

error::ApiResult<domain::ImportStats> refresh_calendar_source(const pool::Store& store,
                                                              domain::CalendarSource source,
                                                              const FetchOptions& options = {});

}  // namespace tamrisk::ics
