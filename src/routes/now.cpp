#include "routes/now.h"

#include <limits>

#include "api/query_records.h"
#include "api/task_json.h"
#include "domain/clock.h"
#include "json/record.h"
#include "routes/tasks_steps.h"
#include "routes/visibility.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/tasks.h"

namespace tamrisk::routes {

using error::ApiError;
using error::ApiResult;

namespace {

ApiResult<std::string> agenda_json(const server::AppState& state, const server::Headers& headers,
                                   const api::NowQuery& query) {
  const Viewer viewer = TRY(auth::current_user_id(state, headers));
  auto conn = TRY(from_store(pool::read_conn(state.store)));
  const int64_t now = query.now.value_or(store::now_ms());
  const int32_t offset = query.tz.value_or(kNowDefaultOffsetMinutes);
  if (auto fits = check_week_reckoning(now, offset); !fits)
    return std::unexpected(ApiError::bad_request(fits.error()));
  auto agenda = TRY(from_store(tasks::agenda(conn, now, offset)));
  retain_visible_tasks(agenda.overdue, viewer);
  retain_visible_tasks(agenda.today, viewer);
  retain_visible_tasks(agenda.week, viewer);
  return json::encode_text(agenda);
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
  if (now > kMax - reach || now < kMin + reach) return std::unexpected("now 或 tz 超出可计算的范围");
  return {};
}

server::Response now(const server::AppState& state, server::Request& request) {
  auto query = server::query<api::NowQuery>(request);
  if (!query) return std::move(query.error());
  return json_answer(agenda_json(state, request.headers, *query));
}

}  // namespace tamrisk::routes
