#include "routes/export.h"

#include "api/query_records.h"
#include "domain/clock.h"
#include "domain/ical.h"
#include "platform/local_zone.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/task_occurrences.h"

namespace tamrisk::routes {

namespace {

ApiResult<server::Response> export_feed(const server::AppState& state, server::Request& request,
                                        const api::TaskRangeQuery& query) {
  const Viewer viewer = TRY(auth::current_user_id(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  const int64_t now = store::now_ms();
  const int64_t from = query.from.value_or(domain::sub_ms(now, kExportDefaultReachMs));
  const int64_t to = query.to.value_or(domain::add_ms(now, kExportDefaultReachMs));
  auto listed = TRY(tasks::list_range_with_series(conn, from, to));
  const auto taken_out = TRY(tasks::taken_out_of(conn, listed));
  std::string feed = domain::build_ics_feed(
      export_visible_events(std::move(listed), viewer, taken_out, from, to), "Tamrisk",
      platform::local_zone_name());
  auto answer = server::text_response(200, std::move(feed), "text/calendar; charset=utf-8");
  answer.headers.set("content-disposition", R"(attachment; filename="tamrisk.ics")");
  return answer;
}

}  // namespace

server::Response export_ics(const server::AppState& state, server::Request& request) {
  return with_query<api::TaskRangeQuery>(
      request, [&](const api::TaskRangeQuery& query) { return export_feed(state, request, query); });
}

}  // namespace tamrisk::routes
