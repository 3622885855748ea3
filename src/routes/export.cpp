/*
 * Answers a calendar download by parsing the range query, identifying the caller, and having the
 * task store write one feed of the window. Visibility is decided task by task through a filter
 * passed into that writer, so the feed text is built from what the caller may see. The finished
 * text then gets its calendar type and attachment name.
 */
#include "routes/export.h"

#include "api/query_records.h"
#include "domain/clock.h"
#include "platform/local_zone.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/answer_buffers.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/task_feed.h"

namespace tamrisk::routes {

namespace {

ApiResult<server::Response> export_feed(const server::AppState& state, server::Request& request,
                                        const api::TaskRangeQuery& query) {
  const Viewer viewer = TRY(auth::current_user_id(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  const int64_t now = store::now_ms(state.store);
  // Each bound defaults on its own and from now: a query naming only `from` still ends 365 days
  // after now, not 365 days after `from`.
  const int64_t from = query.from.value_or(domain::sub_ms(now, kExportDefaultReachMs));
  const int64_t to = query.to.value_or(domain::add_ms(now, kExportDefaultReachMs));
  // The filter refers to the local viewer, so it must not be kept beyond this function.
  const tasks::FeedFilter visible = [&](domain::Visibility visibility,
                                        std::optional<std::string_view> created_by) {
    return is_visible(visibility, created_by, viewer);
  };
  std::string feed =
      TRY(tasks::window_feed(conn, from, to, visible, "Tamrisk", platform::local_zone_name(),
                             server::take_answer_buffer()));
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
