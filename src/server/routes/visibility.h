// Who may see a task: anyone when it is shared or public or has no recorded
// creator, otherwise only the account that created it. A hidden task is
// answered exactly like a missing one, and private tasks never reach share
// links. The viewer is the signed-in user's id, or the agent's own account;
// none while no account exists or for agents without one.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/task.h"

namespace tamrisk::routes {

using Viewer = std::optional<std::string>;

bool is_visible(const domain::Task& task, const Viewer& viewer);
// Keeps, in order, the tasks the viewer may see.
void retain_visible_tasks(std::vector<domain::Task>& tasks, const Viewer& viewer);

}  // namespace tamrisk::routes
