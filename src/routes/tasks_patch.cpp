// The task routes that change a stored task: the versioned patch and the
// detachment of one occurrence of a series.
#include "api/task_bodies.h"
#include "domain/clock.h"
#include "domain/ids.h"
#include "routes/answer.h"
#include "routes/tasks.h"
#include "routes/visibility.h"
#include "server/grouped_write.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "services/task_rules.h"
#include "store/clock.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

ApiResult<domain::Task> patch(const server::AppState& state, server::Request& request,
                              domain::TaskPatch patch) {
  const Viewer caller = TRY(auth::current_user_id(state, request));
  // Places come from the geocoder, never from the task form.
  patch.place.reset();
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> ApiResult<domain::Task> {
    const domain::Task loaded = TRY(load_visible_task(conn, request.capture("id"), caller));
    return task_rules::patch_task(conn, loaded, patch,
                                  {caller, messages::kCreatorOnlyVisibilityOrParticipants});
  });
}

// The occurrence of `series` at `start_at` as a task of its own: the series'
// fields and length without its rule, meeting or place, new from `now`.
domain::Task detached_copy(const domain::Task& series, int64_t start_at, int64_t now) {
  const int64_t duration =
      series.start_at && series.end_at ? domain::sub_ms(*series.end_at, *series.start_at) : 0;
  domain::Task copy = series;
  copy.id = domain::new_id();
  copy.participants.clear();
  copy.version = 1;
  copy.created_at = now;
  copy.updated_at = now;
  copy.start_at = start_at;
  copy.end_at = domain::add_ms(start_at, duration);
  tasks::drop_meeting_and_place(copy);
  copy.recurring_rule.reset();
  copy.recurrence_parent = series.id;
  copy.recurrence_occurrence = start_at;
  return copy;
}

ApiResult<domain::Task> detach(const server::AppState& state, server::Request& request,
                               const api::DetachBody& body) {
  const Viewer caller = TRY(auth::current_user_id(state, request));
  // The copy, its participants and the skipped occurrence are one write:
  // a failure of any leaves none of them.
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> ApiResult<domain::Task> {
    const domain::Task series = TRY(load_visible_task(conn, request.capture("id"), caller));
    if (!series.recurring_rule) return std::unexpected(ApiError::bad_request(messages::kNotRepeating));
    const int64_t now = store::now_ms(state.store);
    const domain::Task copy = detached_copy(series, body.start_at, now);
    TRY(tasks::insert(conn, copy));
    if (!series.participants.empty()) TRY(tasks::replace_participants(conn, copy.id, series.participants));
    TRY(tasks::skip_occurrence(conn, series.id, body.start_at, now));
    auto readback = TRY(tasks::get(conn, copy.id));
    if (!readback) return std::unexpected(ApiError::internal(messages::kDetachedCopyUnreadable));
    return std::move(*readback);
  });
}

}  // namespace

server::Response patch_task(const server::AppState& state, server::Request& request) {
  return with_body<domain::TaskPatch>(
      request, [&](domain::TaskPatch body) { return patch(state, request, std::move(body)); });
}

server::Response detach_occurrence(const server::AppState& state, server::Request& request) {
  return with_body<api::DetachBody>(
      request, [&](const api::DetachBody& body) { return detach(state, request, body); });
}

}  // namespace tamrisk::routes
