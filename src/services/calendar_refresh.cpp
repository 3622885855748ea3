/*
 * Refreshes one calendar source by handing the fetched body to import_events, whose stats become
 * the answer.
 */
#include "services/calendar_refresh.h"

#include "store/ics.h"

namespace tamrisk::ics {

error::ApiResult<domain::ImportStats> refresh_calendar_source(const pool::Store& store,
                                                              domain::CalendarSource source,
                                                              const FetchOptions& options) {
  auto body = fetch_feed(source.url, options);
  if (!body) {
    const std::string message = body.error().full_text();
    // Each branch opens its own write connection, and only once the fetch is over, so a slow feed
    // does not keep other writers waiting.
    auto conn = pool::write_conn(store);
    if (!conn) return std::unexpected(error::from_store_error(conn.error()));
    auto recorded = set_source_error(*conn, source.id, message);
    if (!recorded) return std::unexpected(error::from_store_error(recorded.error()));
    // The caller gets an error even though recording went well, with the same text that was stored
    // on the source.
    return std::unexpected(error::ApiError::bad_gateway(message));
  }
  auto conn = pool::write_conn(store);
  if (!conn) return std::unexpected(error::from_store_error(conn.error()));
  auto stats = import_events(*conn, source, *body);
  if (!stats) return std::unexpected(error::from_store_error(stats.error()));
  return *stats;
}

}  // namespace tamrisk::ics
