#include "routes/export.h"

#include "api/query_records.h"
#include "domain/clock.h"
#include "domain/ical.h"
#include "platform/local_zone.h"
#include "routes/tasks_steps.h"
#include "routes/visibility.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/task_occurrences.h"

namespace tamrisk::routes {

using error::ApiResult;

namespace {

ApiResult<std::string> export_feed(const server::AppState& state, const server::Headers& headers,
                                   const api::TaskRangeQuery& query) {
  const Viewer viewer = TRY(auth::current_user_id(state, headers));
  auto conn = TRY(from_store(pool::read_conn(state.store)));
  const int64_t now = store::now_ms();
  const int64_t from = query.from.value_or(domain::sub_ms(now, kExportDefaultReachMs));
  const int64_t to = query.to.value_or(domain::add_ms(now, kExportDefaultReachMs));
  auto listed = TRY(from_store(tasks::list_range_with_series(conn, from, to)));
  const auto taken_out = TRY(from_store(tasks::taken_out_of(conn, listed)));
  return domain::build_ics_feed(export_visible_events(std::move(listed), viewer, taken_out, from, to), "Tamrisk",
                                platform::local_zone_name());
}

}  // namespace

server::Response export_ics(const server::AppState& state, server::Request& request) {
  auto query = server::query<api::TaskRangeQuery>(request);
  if (!query) return std::move(query.error());
  auto feed = export_feed(state, request.headers, *query);
  if (!feed) return error::into_response(feed.error());
  auto answer = server::text_response(200, std::move(*feed), "text/calendar; charset=utf-8");
  answer.headers.set("content-disposition", R"(attachment; filename="tamrisk.ics")");
  return answer;
}

}  // namespace tamrisk::routes
