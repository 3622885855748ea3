#include "routes/meetings.h"

#include <spdlog/spdlog.h>

#include "domain/validate_text.h"
#include "json/writer.h"
#include "routes/visibility.h"
#include "server/error.h"
#include "services/feishu.h"
#include "store/clock.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

using error::ApiError;
using error::into_response;

constexpr int64_t kLongestAheadSecs = 2'592'000;  // 30 days

}  // namespace

server::Response reserve_feishu_meeting(const server::AppState& state, server::Request& request) {
  const std::string id(request.capture("id"));
  auto task = load_visible_task(state, request.headers, id);
  if (!task) return into_response(task.error());
  if (!task->end_at && !task->start_at)
    return into_response(ApiError::bad_request("这条活动没有时间，预约不了会议 —— 先给它定个时间"));
  const int64_t end_secs = task->end_at.value_or(task->start_at.value_or(0)) / 1000;
  const int64_t now_secs = store::now_ms() / 1000;
  if (end_secs <= now_secs) return into_response(ApiError::bad_request("这条活动已经结束了，预约不了会议"));
  if (end_secs > now_secs + kLongestAheadSecs)
    return into_response(ApiError::bad_request("飞书最多只能预约 30 天以内的会议 —— 这条活动太远了"));

  auto meeting = feishu::reserve_meeting(api_proxy::http_client(), end_secs, task->title,
                                         credentials::of_store(state.store));
  if (!meeting) return into_response(ApiError::bad_gateway(meeting.error().full_text()));

  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  if (auto stored = tasks::set_meeting(*conn, id, meeting->meeting_no, meeting->url); !stored)
    return into_response(error::from_store_error(stored.error()));
  if (!meeting->reserve_id.empty())
    if (auto stored = tasks::set_reserve_id(*conn, id, meeting->reserve_id); !stored)
      return into_response(error::from_store_error(stored.error()));
  spdlog::info("已给活动 {} 预约飞书会议 {}", api_proxy::first_chars(id, 8), meeting->meeting_no);
  json::Value out = json::Value::object();
  out.set("meetingNo", meeting->meeting_no).set("url", meeting->url);
  return server::json_response(200, json::to_text(out));
}

server::Response cancel_feishu_meeting(const server::AppState& state, server::Request& request) {
  const std::string id(request.capture("id"));
  auto task = load_visible_task(state, request.headers, id);
  if (!task) return into_response(task.error());
  std::optional<std::string> reserve_id;
  {
    auto conn = pool::read_conn(state.store);
    if (!conn) return into_response(error::from_store_error(conn.error()));
    auto stored = tasks::reserve_id(*conn, id);
    if (!stored) return into_response(error::from_store_error(stored.error()));
    reserve_id = std::move(*stored);
  }
  if (!reserve_id || domain::is_blank(*reserve_id))
    return into_response(ApiError::bad_request(
        "这场会议不是 Tamrisk 预约的（没有预约 ID）—— 请到飞书客户端里取消，或者直接清掉会议号"));

  auto cancelled = feishu::cancel_reservation(api_proxy::http_client(), *reserve_id, credentials::of_store(state.store));
  if (!cancelled) return into_response(ApiError::bad_gateway(cancelled.error().full_text()));

  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  if (auto cleared = tasks::set_meeting(*conn, id, "", ""); !cleared)
    return into_response(error::from_store_error(cleared.error()));
  if (auto cleared = tasks::set_reserve_id(*conn, id, ""); !cleared)
    return into_response(error::from_store_error(cleared.error()));
  spdlog::info("已取消活动 {} 的飞书预约 {}", api_proxy::first_chars(id, 8), *reserve_id);
  return server::json_response(200, R"({"ok":true})");
}

}  // namespace tamrisk::routes
