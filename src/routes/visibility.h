// Who may see a task: anyone when it is shared or public or has no recorded
// creator, otherwise only the account that created it. A hidden task is
// answered exactly like a missing one, and private tasks never reach share
// links. The viewer is the signed-in user's id, or the agent's own account;
// none while no account exists or for agents without one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/ical.h"
#include "domain/share.h"
#include "domain/task.h"
#include "server/api_error.h"
#include "server/app_state.h"
#include "server/http.h"
#include "store/pool.h"

namespace tamrisk::routes {

using Viewer = std::optional<std::string>;

bool is_visible(const domain::Task& task, const Viewer& viewer);
// The same rule for a row read without its Task.
bool is_visible(domain::Visibility visibility, std::optional<std::string_view> created_by,
                const Viewer& viewer);
// Keeps, in order, the tasks the viewer may see.
void retain_visible_tasks(std::vector<domain::Task>& tasks, const Viewer& viewer);

// The live task for a handler that acts on it; a hidden task and a missing one
// both answer NotFound "任务不存在：<id>". The first form reads on the
// connection the handler holds, for the viewer it names; the second takes a
// read connection for the request's caller.
error::ApiResult<domain::Task> load_visible_task(pool::PooledConn& conn, std::string_view id,
                                                 const Viewer& viewer);
error::ApiResult<domain::Task> load_visible_task(const server::AppState& state,
                                                 server::Request& request, std::string_view id);
// Feed events of a share link's tasks, which are already chosen.
std::vector<domain::IcsEvent> share_feed_events(const std::vector<domain::Task>& tasks,
                                                const domain::TakenOut& taken_out = {},
                                                int64_t from = INT64_MIN, int64_t to = INT64_MAX);
// The span a share link of scope "all" shows: 365 days either side of `now`.
struct ShareWindow {
  int64_t from;
  int64_t to;
};
ShareWindow share_window(int64_t now);
// A link of scope "task": its one task unless private, missing or deleted;
// any other scope: the non-private tasks overlapping the share window.
error::ApiResult<std::vector<domain::Task>> share_link_tasks(pool::PooledConn& conn,
                                                             const domain::ShareToken& link);

}  // namespace tamrisk::routes
