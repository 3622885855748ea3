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
  return range_feed(
      conn, from, to,
      [&](domain::Visibility visibility, std::optional<std::string_view> created_by) {
        return is_visible(visibility, created_by, viewer);
      },
      "Tamrisk");
}

}  // namespace

ApiResult<std::string> range_feed(pool::PooledConn& conn, int64_t from, int64_t to,
                                  const FeedFilter& keep, std::string_view calendar_name) {
  std::vector<domain::Task> series = TRY(from_store(tasks::list_series_into(conn, from, to)));
  std::erase_if(series, [&](const domain::Task& t) {
    return !keep(t.visibility,
                 t.created_by ? std::optional<std::string_view>(*t.created_by) : std::nullopt);
  });
  const domain::TakenOut taken_out = TRY(from_store(tasks::taken_out_of(conn, series)));
  const int64_t bound = TRY(from_store(tasks::count_started_before(conn, to)));
  domain::IcsFeedWriter feed(calendar_name, platform::local_zone_name(),
                             static_cast<size_t>(bound) + series.size());
  // The series go in among the rows by their stored start.
  size_t next_series = 0;
  auto add_series_before = [&](std::optional<int64_t> start) {
    for (; next_series < series.size() && (!start || *series[next_series].start_at < *start);
         ++next_series)
      for (const auto& event : domain::ics_events_of_tasks({series[next_series]}, taken_out, from, to))
        feed.add(event);
  };
  std::string uid;
  TRY_STATUS(from_store(tasks::for_each_feed_row(conn, from, to, [&](const tasks::FeedRow& row) {
    if (!keep(row.visibility, row.created_by)) return;
    // A repeating task is among the series.
    if (row.recurring_rule && domain::parse_repeat_rule(*row.recurring_rule)) return;
    add_series_before(row.start_at);
    uid.assign(row.id).append("@tamrisk");
    feed.add(domain::IcsEventView{.uid = uid, .start = row.start_at, .end = row.end_at,
                                  .all_day = row.all_day, .summary = row.title,
                                  .description = row.note, .rrule = {}, .exdates = {}});
  })));
  add_series_before(std::nullopt);
  return std::move(feed).finish();
}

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
