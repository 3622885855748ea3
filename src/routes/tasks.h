// The task routes of the web interface (list, create, delete, patch, detach,
// search) and the rules every writer of tasks shares, so that other handlers
// (the agent API among them) create and change tasks the same way.
//
// Who sees what is routes/visibility.h. On top of it: only the creator of a
// task (or anyone, for a task without one) may delete it or change its
// visibility or participants; every member id a write names must have a row in
// member, and is answered 400 before anything is written; each request's
// writes share one transaction on the write connection, so a refused write
// leaves the store as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/task.h"
#include "routes/visibility.h"
#include "server/app_state.h"
#include "server/http.h"
#include "server/api_error.h"
#include "store/pool.h"

namespace tamrisk::routes {

// ---- shared rules

// The creator rule: allowed when the task records no creator or the caller is
// that creator. Roles play no part.
bool creator_may_change(const domain::Task& task, const Viewer& caller);

// "这一版已经被别人改过了（你手上是 v<sent>，现在是 v<current>）。当前内容：<note>",
// the note trimmed, "（空）" when blank. The page looks for "已经被别人改过".
std::string conflict_message(int64_t sent_version, const domain::Task& current);

// BadRequest "成员不存在：<id>" for the first id without a member row
// (soft-deleted members still have theirs).
error::ApiResult<void> check_member_ids(pool::PooledConn& conn,
                                        const std::optional<std::string>& assignee_id,
                                        const std::optional<std::vector<std::string>>& participants);

// Writes a new task, and its participants when a list is given (even an empty
// one), in one transaction on the write connection; the member ids are checked
// first. The title and times are checked by the store.
error::ApiResult<void> store_new_task(pool::PooledConn& conn, const domain::Task& task,
                                      const std::optional<std::vector<std::string>>& participants);

// Applies a patch to the live task `id` on the write connection and answers
// the task as stored afterwards. Every check runs before the first write
// (live task, title, baseVersion against the loaded version, the merged time
// range, member ids); then participants, meeting fields and the field update
// are written in one transaction. A meeting field raises the version by one and
// the field update by one more; a patch without changes writes nothing.
// Failures: NotFound "任务不存在：<id>", BadRequest for the checks, Conflict
// with conflict_message. The creator rule is the caller's to apply.
error::ApiResult<domain::Task> apply_task_patch(pool::PooledConn& conn, std::string_view id,
                                                const domain::TaskPatch& patch);

// ---- handlers

// GET /api/tasks?from=&to=&limit=
server::Response list_tasks(const server::AppState& state, server::Request& request);
// POST /api/tasks
server::Response create_task(const server::AppState& state, server::Request& request);
// DELETE /api/tasks/{id}
server::Response delete_task(const server::AppState& state, server::Request& request);
// PATCH /api/tasks/{id}
server::Response patch_task(const server::AppState& state, server::Request& request);
// POST /api/tasks/{id}/detach
server::Response detach_occurrence(const server::AppState& state, server::Request& request);
// GET /api/search?q=&limit=
server::Response search_tasks(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
