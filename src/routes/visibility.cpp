/*
 * Decides which tasks a signed-in viewer or a share link may read. Handlers load or filter tasks
 * through one predicate, is_visible, while share links have no viewer and test the visibility
 * alone. A link's tasks are picked by share_link_tasks and can then be turned into calendar events
 * by share_feed_events, which checks no visibility itself.
 */
#include "routes/visibility.h"

#include "domain/clock.h"
#include "server/messages.h"
#include "store/clock.h"
#include "server/session_user.h"
#include "store/task_occurrences.h"
#include "store/tasks.h"

namespace tamrisk::routes {

bool is_visible(domain::Visibility visibility, std::optional<std::string_view> created_by,
                const Viewer& viewer) {
  if (visibility == domain::Visibility::Shared || visibility == domain::Visibility::Public)
    return true;
  // A task that is neither shared nor public but has no creator is open to everyone, even without
  // a viewer. Once there is a creator, an absent viewer is refused below before it is
  // dereferenced.
  if (!created_by) return true;
  return viewer && *viewer == *created_by;
}

bool is_visible(const domain::Task& task, const Viewer& viewer) {
  return is_visible(task.visibility,
                    task.created_by ? std::optional<std::string_view>(*task.created_by) : std::nullopt,
                    viewer);
}

void retain_visible_tasks(std::vector<domain::Task>& tasks, const Viewer& viewer) {
  std::erase_if(tasks, [&](const domain::Task& t) { return !is_visible(t, viewer); });
}

error::ApiResult<domain::Task> load_visible_task(pool::PooledConn& conn, std::string_view id,
                                                 const Viewer& viewer) {
  auto task = TRY(tasks::get(conn, id));
  if (!task || !is_visible(*task, viewer))
    return std::unexpected(error::ApiError::not_found(messages::task_not_found(id)));
  return std::move(*task);
}

error::ApiResult<domain::Task> load_visible_task(const server::AppState& state,
                                                 server::Request& request, std::string_view id) {
  // The viewer is settled before this function takes its read connection, so a failed look-up
  // returns without one.
  const Viewer viewer = TRY(auth::current_user_id(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  return load_visible_task(conn, id, viewer);
}

std::vector<domain::IcsEvent> share_feed_events(const std::vector<domain::Task>& tasks,
                                                const domain::TakenOut& taken_out, int64_t from,
                                                int64_t to) {
  return domain::ics_events_of_tasks(tasks, taken_out, from, to);
}

ShareWindow share_window(int64_t now) {
  // 365 × 86,400,000 ms = 31,536,000,000, too large for 32 bits.
  constexpr int64_t kYearMs = 31'536'000'000;
  return {domain::sub_ms(now, kYearMs), domain::add_ms(now, kYearMs)};
}

error::ApiResult<std::vector<domain::Task>> share_link_tasks(pool::PooledConn& conn,
                                                             const domain::ShareToken& link) {
  std::vector<domain::Task> out;
  if (link.scope == "task") {
    auto task = TRY(tasks::get(conn, link.task_id.value_or("")));
    // Stricter than is_visible: a private task without a creator passes there but is kept from
    // links. A link to it yields an empty list, not an error.
    if (task && task->visibility != domain::Visibility::Private) out.push_back(std::move(*task));
    return out;
  }
  const ShareWindow window = share_window(store::now_ms(conn));
  auto listed = TRY(tasks::list_range(conn, window.from, window.to));
  for (auto& task : listed)
    if (task.visibility != domain::Visibility::Private) out.push_back(std::move(task));
  return out;
}

}  // namespace tamrisk::routes
