/*
 * Applies one predicate to single tasks and lists alike; a missing viewer still passes the first
 * two tests, and the order of the tasks kept is unchanged.
 */
#include "server/routes/visibility.h"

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

}  // namespace tamrisk::routes
