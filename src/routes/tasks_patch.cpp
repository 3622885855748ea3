// The task routes that change a stored task: the versioned patch and the
// detachment of one occurrence of a series.
#include "api/task_bodies.h"
#include "domain/clock.h"
#include "domain/ids.h"
#include "domain/validate.h"
#include "json/record.h"
#include "routes/error_helpers.h"
#include "routes/tasks.h"
#include "routes/tasks_steps.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/tasks.h"

namespace tamrisk::routes {

using error::ApiError;
using error::ApiResult;

namespace {

ApiError task_not_found(std::string_view id) {
  return ApiError::not_found("任务不存在：" + std::string(id));
}

ApiResult<void> domain_check(std::expected<void, domain::DomainError> checked) {
  if (!checked) return std::unexpected(ApiError::bad_request(checked.error().message));
  return {};
}

// The writes of a checked patch, all inside one transaction: nothing of them
// stays when a later one fails or finds the version moved.
ApiResult<tasks::PatchResult> write_patch(pool::PooledConn& conn, const domain::Task& current,
                                          const domain::TaskPatch& patch) {
  auto tx = TRY(from_store(sqlite::Transaction::begin(conn.conn())));
  if (patch.participants)
    TRY_STATUS(from_store(tasks::replace_participants(conn, current.id, *patch.participants)));
  domain::TaskPatch fields = patch;
  if (patch.meeting_no || patch.meeting_url) {
    TRY_STATUS(from_store(tasks::set_meeting(
        conn, current.id, first_present_string(patch.meeting_no, current.meeting_no),
        first_present_string(patch.meeting_url, current.meeting_url))));
    // The meeting write has just raised the version the sender saw; the
    // field update must expect that one, not find a conflict of our own.
    if (fields.base_version) fields.base_version = current.version + 1;
  }
  auto result = TRY(from_store(tasks::patch(conn, current.id, fields)));
  if (result.outcome == tasks::PatchOutcome::Updated) TRY_STATUS(from_store(tx.commit()));
  return result;
}

ApiResult<std::string> patch_json(const server::AppState& state, const server::Headers& headers,
                                  std::string_view id, const domain::TaskPatch& patch) {
  const domain::Task loaded = TRY(load_visible_task(state, headers, id));
  const Viewer caller = TRY(auth::current_user_id(state, headers));
  if ((patch.visibility || patch.participants) && !creator_may_change(loaded, caller))
    return std::unexpected(ApiError::forbidden("只有创建人能改这条活动的可见性或参与者"));
  auto conn = TRY(from_store(pool::write_conn(state.store)));
  return json::encode_text(TRY(apply_task_patch(conn, id, patch)));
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

ApiResult<domain::Task> apply_task_patch(pool::PooledConn& conn, std::string_view id,
                                         const domain::TaskPatch& patch) {
  if (patch.title) TRY_STATUS(domain_check(domain::validate_title(*patch.title)));
  auto loaded = TRY(from_store(tasks::get(conn, id)));
  if (!loaded) return std::unexpected(task_not_found(id));
  const domain::Task& current = *loaded;
  if (patch.base_version && *patch.base_version != current.version)
    return std::unexpected(ApiError::conflict(conflict_message(*patch.base_version, current)));
  TRY_STATUS(domain_check(domain::validate_time_range(patch.start_at ? patch.start_at : current.start_at,
                                                      patch.end_at ? patch.end_at : current.end_at)));
  TRY_STATUS(check_member_ids(conn, patch.assignee_id, patch.participants));

  auto result = TRY(write_patch(conn, current, patch));
  switch (result.outcome) {
    case tasks::PatchOutcome::Updated:
      return std::move(*result.task);
    case tasks::PatchOutcome::NotFound:
      return std::unexpected(task_not_found(id));
    case tasks::PatchOutcome::Conflict:
      break;
  }
  // The transaction is undone by now, so the task read again is the one the
  // conflict is about, without our own meeting write.
  auto again = TRY(from_store(tasks::get(conn, id)));
  if (!again) return std::unexpected(task_not_found(id));
  return std::unexpected(
      ApiError::conflict(conflict_message(patch.base_version.value_or(again->version), *again)));
}

server::Response patch_task(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<domain::TaskPatch>(request);
  if (!body) return std::move(body.error());
  return json_answer(patch_json(state, request.headers, request.capture("id"), *body));
}

server::Response detach_occurrence(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::DetachBody>(request);
  if (!body) return std::move(body.error());
  return json_answer(detach_json(state, request.headers, request.capture("id"), *body));
}

}  // namespace tamrisk::routes
