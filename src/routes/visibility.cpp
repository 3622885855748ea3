#include "routes/visibility.h"

#include "domain/clock.h"
#include "server/session_user.h"
#include "store/tasks.h"

namespace tamrisk::routes {

bool is_visible(const domain::Task& task, const Viewer& viewer) {
  if (task.visibility == domain::Visibility::Shared || task.visibility == domain::Visibility::Public)
    return true;
  if (!task.created_by) return true;
  return viewer && *viewer == *task.created_by;
}

void retain_visible_tasks(std::vector<domain::Task>& tasks, const Viewer& viewer) {
  std::erase_if(tasks, [&](const domain::Task& t) { return !is_visible(t, viewer); });
}

error::ApiResult<domain::Task> load_visible_task(pool::PooledConn& conn, std::string_view id,
                                                 const Viewer& viewer) {
  auto task = tasks::get(conn, id);
  if (!task) return std::unexpected(error::from_store_error(task.error()));
  if (!*task || !is_visible(**task, viewer))
    return std::unexpected(error::ApiError::not_found("任务不存在：" + std::string(id)));
  return std::move(**task);
}

error::ApiResult<domain::Task> load_visible_task(const server::AppState& state,
                                                 const server::Headers& headers,
                                                 std::string_view id) {
  auto viewer = auth::current_user_id(state, headers);
  if (!viewer) return std::unexpected(std::move(viewer.error()));
  auto conn = pool::read_conn(state.store);
  if (!conn) return std::unexpected(error::from_store_error(conn.error()));
  return load_visible_task(*conn, id, *viewer);
}

std::vector<domain::IcsEvent> share_feed_events(const std::vector<domain::Task>& tasks) {
  std::vector<domain::IcsEvent> events;
  for (const auto& task : tasks)
    if (auto event = domain::ics_event_from_item(task)) events.push_back(std::move(*event));
  return events;
}

std::vector<domain::IcsEvent> export_visible_events(const std::vector<domain::Task>& tasks,
                                                    const Viewer& viewer) {
  std::vector<domain::IcsEvent> events;
  for (const auto& task : tasks)
    if (is_visible(task, viewer))
      if (auto event = domain::ics_event_from_item(task)) events.push_back(std::move(*event));
  return events;
}

error::ApiResult<std::vector<domain::Task>> share_link_tasks(pool::PooledConn& conn,
                                                             const domain::ShareToken& link) {
  constexpr int64_t kYearMs = 31'536'000'000;
  std::vector<domain::Task> out;
  if (link.scope == "task") {
    auto task = tasks::get(conn, link.task_id.value_or(""));
    if (!task) return std::unexpected(error::from_store_error(task.error()));
    if (*task && (*task)->visibility != domain::Visibility::Private) out.push_back(std::move(**task));
    return out;
  }
  const int64_t now = domain::now_ms();
  auto listed = tasks::list_range(conn, domain::sub_ms(now, kYearMs), domain::add_ms(now, kYearMs));
  if (!listed) return std::unexpected(error::from_store_error(listed.error()));
  for (auto& task : *listed)
    if (task.visibility != domain::Visibility::Private) out.push_back(std::move(task));
  return out;
}

}  // namespace tamrisk::routes
