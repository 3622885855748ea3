/*
 * Answers the current-time view by reading the agenda around one instant and offset, then dropping
 * the tasks the viewer may not see. Both numbers can come from the caller, so check_week_reckoning
 * has to pass them before the agenda is computed.
 */
#include "routes/now.h"

#include <limits>

#include "api/query_records.h"
#include "api/task_json.h"
#include "domain/clock.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

ApiResult<domain::Agenda> agenda(const server::AppState& state, server::Request& request,
                                 const api::NowQuery& query) {
  const Viewer viewer = TRY(auth::current_user_id(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  const int64_t now = query.now.value_or(store::now_ms(state.store));
  const int32_t offset = query.tz.value_or(kNowDefaultOffsetMinutes);
  if (auto fits = check_week_reckoning(now, offset); !fits)
    return std::unexpected(ApiError::bad_request(fits.error()));
  auto agenda = TRY(tasks::agenda(conn, now, offset));
  // tasks::agenda is not told who is asking, so each bucket is filtered here; a further bucket
  // would need its own call.
  retain_visible_tasks(agenda.overdue, viewer);
  retain_visible_tasks(agenda.today, viewer);
  retain_visible_tasks(agenda.week, viewer);
  return agenda;
}

}  // namespace

std::expected<void, std::string> check_week_reckoning(int64_t now, int32_t offset_minutes) {
  // The reckoning shifts now by the offset, rounds down to a day and looks a
  // week ahead; every intermediate stays within now ± (|offset| + 8 days).
  const int64_t reach = (offset_minutes < 0 ? -int64_t{offset_minutes} : int64_t{offset_minutes}) *
                            domain::kMinuteMs +
                        8 * domain::kDayMs;
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // The limits are moved inwards instead of adding to now, so the test itself cannot overflow. For
  // the default 480 minutes, reach is 8 hours plus 8 days, or 720,000,000 ms.
  if (now > kMax - reach || now < kMin + reach) return std::unexpected("now 或 tz 超出可计算的范围");
  return {};
}

server::Response now(const server::AppState& state, server::Request& request) {
  return with_query<api::NowQuery>(
      request, [&](const api::NowQuery& query) { return agenda(state, request, query); });
}

}  // namespace tamrisk::routes
