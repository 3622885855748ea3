/*
 * Reserves and cancels Feishu meetings for a task in three steps: check the task in the store, ask
 * Feishu, then write the result back. The write comes last in both directions, so a refusal by
 * Feishu leaves the stored meeting as it was. The reservation id links the two calls: reserved()
 * stores it, and cancelled() needs it.
 */
#include "routes/meetings.h"

#include <spdlog/spdlog.h>

#include "domain/validate_text.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "services/feishu.h"
#include "store/clock.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

constexpr int64_t kLongestAheadSecs = 2'592'000;  // 30 days

// The store's clock in whole seconds, for the token cache.
feishu::SecondsClock store_seconds(const server::AppState& state) {
  // The clock is captured by value, so the returned function does not refer back to `state`. 1,500
  // ms becomes second 1.
  return [clock = state.store.clock] { return clock.now_ms() / 1000; };
}

ApiResult<json::Value> reserved(const server::AppState& state, server::Request& request) {
  const std::string id(request.capture("id"));
  const domain::Task task = TRY(load_visible_task(state, request, id));
  if (!task.end_at && !task.start_at) return std::unexpected(ApiError::bad_request(messages::kMeetingNeedsTime));
  // The end wins over the start, and the final 0 is never used because a task with neither was
  // refused above. Both times are cut to whole seconds: with now at 10,200 ms and the end at
  // 10,900 ms both are 10, and the meeting counts as over.
  const int64_t end_secs = task.end_at.value_or(task.start_at.value_or(0)) / 1000;
  const int64_t now_secs = store::now_ms(state.store) / 1000;
  if (end_secs <= now_secs) return std::unexpected(ApiError::bad_request(messages::kMeetingOver));
  // The limit itself is allowed: at second 1,000 an end at 2,593,000 passes and 2,593,001 does
  // not.
  if (end_secs > now_secs + kLongestAheadSecs)
    return std::unexpected(ApiError::bad_request(messages::kMeetingTooFar));

  auto meeting = feishu::reserve_meeting(api_proxy::http_client(), end_secs, task.title,
                                         credentials::of_store(state.store), feishu::token_cache(),
                                         store_seconds(state));
  if (!meeting) return std::unexpected(ApiError::bad_gateway(meeting.error().full_text()));

  auto conn = TRY(pool::write_conn(state.store));
  TRY(tasks::set_meeting(conn, id, meeting->meeting_no, meeting->url));
  if (!meeting->reserve_id.empty()) TRY(tasks::set_reserve_id(conn, id, meeting->reserve_id));
  spdlog::info("已给活动 {} 预约飞书会议 {}", api_proxy::first_chars(id, 8), meeting->meeting_no);
  return json::Value::object().set("meetingNo", meeting->meeting_no).set("url", meeting->url);
}

ApiResult<JsonText> cancelled(const server::AppState& state, server::Request& request) {
  const std::string id(request.capture("id"));
  std::optional<std::string> reserve_id;
  {
    // The task and its reservation, read on one connection.
    const Viewer viewer = TRY(auth::current_user_id(state, request));
    auto conn = TRY(pool::read_conn(state.store));
    // Called for its check alone: a task the viewer may not see ends the call here.
    TRY(load_visible_task(conn, id, viewer));
    reserve_id = TRY(tasks::reserve_id(conn, id));
  }
  // A cancelled reservation leaves a blank id, so a second cancel stops here without asking
  // Feishu.
  if (!reserve_id || domain::is_blank(*reserve_id))
    return std::unexpected(ApiError::bad_request(messages::kNotOurReservation));

  auto cancelled = feishu::cancel_reservation(api_proxy::http_client(), *reserve_id,
                                              credentials::of_store(state.store), feishu::token_cache(),
                                              store_seconds(state));
  if (!cancelled) return std::unexpected(ApiError::bad_gateway(cancelled.error().full_text()));

  auto conn = TRY(pool::write_conn(state.store));
  // Reached only after Feishu has agreed; until then the id stays stored, so a failed cancel can
  // be repeated.
  TRY(tasks::set_meeting(conn, id, "", ""));
  TRY(tasks::set_reserve_id(conn, id, ""));
  spdlog::info("已取消活动 {} 的飞书预约 {}", api_proxy::first_chars(id, 8), *reserve_id);
  return JsonText{R"({"ok":true})"};
}

}  // namespace

server::Response reserve_feishu_meeting(const server::AppState& state, server::Request& request) {
  return answer(reserved(state, request));
}

server::Response cancel_feishu_meeting(const server::AppState& state, server::Request& request) {
  return answer(cancelled(state, request));
}

}  // namespace tamrisk::routes
