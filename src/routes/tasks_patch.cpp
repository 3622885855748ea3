// The task routes that change a stored task: the versioned patch and the
// detachment of one occurrence of a series.
#include "api/task_bodies.h"
#include "domain/clock.h"
#include "domain/ids.h"
#include "json/record.h"
#include "routes/error_helpers.h"
#include "routes/tasks.h"
#include "routes/tasks_steps.h"
#include "routes/visibility.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "services/task_rules.h"
#include "store/clock.h"
#include "store/tasks.h"

namespace tamrisk::routes {

using error::ApiError;
using error::ApiResult;

namespace {

ApiResult<std::string> patch_json(const server::AppState& state, const server::Headers& headers,
                                  std::string_view id, domain::TaskPatch patch) {
  const Viewer caller = TRY(auth::current_user_id(state, headers));
  // Places come from the geocoder, never from the task form.
  patch.place.reset();
  auto conn = TRY(from_store(pool::write_conn(state.store)));
  const domain::Task loaded = TRY(load_visible_task(conn, id, caller));
  return json::encode_text(TRY(task_rules::patch_task(
      conn, loaded, patch, {caller, "只有创建人能改这条活动的可见性或参与者"})));
}

ApiResult<std::string> detach_json(const server::AppState& state, const server::Headers& headers,
                                   std::string_view id, const api::DetachBody& body) {
  TRY(load_visible_task(state, headers, id));
  auto conn = TRY(from_store(pool::write_conn(state.store)));
  auto found = TRY(from_store(tasks::get(conn, id)));
  if (!found) return std::unexpected(ApiError::not_found("这条活动不存在"));
  const domain::Task& series = *found;
  if (!series.recurring_rule) return std::unexpected(ApiError::bad_request("它不是重复活动"));
  const int64_t duration =
      series.start_at && series.end_at ? domain::sub_ms(*series.end_at, *series.start_at) : 0;
  const int64_t now = store::now_ms();

  domain::Task copy = series;
  copy.id = domain::new_id();
  copy.participants.clear();
  copy.version = 1;
  copy.created_at = now;
  copy.updated_at = now;
  copy.start_at = body.start_at;
  copy.end_at = domain::add_ms(body.start_at, duration);
  copy.meeting_no.reset();
  copy.meeting_url.reset();
  copy.place.reset();
  copy.lng.reset();
  copy.lat.reset();
  copy.place_fuzzy = false;
  copy.recurring_rule.reset();
  copy.recurrence_parent = series.id;
  copy.recurrence_occurrence = body.start_at;

  {
    auto tx = TRY(from_store(sqlite::Transaction::begin(conn.conn())));
    TRY_STATUS(from_store(tasks::insert(conn, copy)));
    if (!series.participants.empty())
      TRY_STATUS(from_store(tasks::replace_participants(conn, copy.id, series.participants)));
    TRY_STATUS(from_store(tasks::skip_occurrence(conn, series.id, body.start_at, now)));
    TRY_STATUS(from_store(tx.commit()));
  }
  auto readback = TRY(from_store(tasks::get(conn, copy.id)));
  return json::encode_text(TRY(map_detach_readback(std::move(readback))));
}

}  // namespace

server::Response patch_task(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<domain::TaskPatch>(request);
  if (!body) return std::move(body.error());
  return json_answer(patch_json(state, request.headers, request.capture("id"), std::move(*body)));
}

server::Response detach_occurrence(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::DetachBody>(request);
  if (!body) return std::move(body.error());
  return json_answer(detach_json(state, request.headers, request.capture("id"), *body));
}

}  // namespace tamrisk::routes
