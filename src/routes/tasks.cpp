#include "routes/tasks.h"

#include <unordered_set>

#include "api/query_records.h"
#include "api/task_bodies.h"
#include "json/record.h"
#include "routes/tasks_steps.h"
#include "routes/visibility.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "services/task_rules.h"
#include "store/task_series.h"
#include "store/tasks.h"

namespace tamrisk::routes {

using error::ApiError;
using error::ApiResult;

namespace {

constexpr int64_t kDefaultListLimit = 500;
constexpr int64_t kDefaultSearchLimit = 50;

ApiResult<std::string> list_json(const server::AppState& state, const server::Headers& headers,
                                 const api::TaskRangeQuery& query) {
  const Viewer viewer = TRY(auth::current_user_id(state, headers));
  auto conn = TRY(from_store(pool::read_conn(state.store)));
  std::vector<domain::Task> listed;
  if (query.from && query.to) {
    listed = TRY(from_store(tasks::list_range(conn, *query.from, *query.to)));
    // A series whose first occurrence lies before the range has no row in it,
    // yet its later occurrences may; the page expands the rule from the row.
    std::unordered_set<std::string> seen;
    for (const auto& task : listed) seen.insert(task.id);
    for (auto& series : TRY(from_store(tasks::list_series_before(conn, *query.to))))
      if (!seen.contains(series.id)) listed.push_back(std::move(series));
  } else {
    listed = TRY(from_store(tasks::list_by_start(conn, query.limit.value_or(kDefaultListLimit))));
  }
  retain_visible_tasks(listed, viewer);
  return json::encode_text(listed);
}

ApiResult<std::string> create_json(const server::AppState& state, const server::Headers& headers,
                                   const api::NewTask& body) {
  domain::Task task;
  task.created_by = TRY(auth::current_user_id(state, headers));
  task.title = body.title.value_or("新活动");
  task.note = body.note;
  task.start_at = body.start_at;
  task.end_at = body.end_at;
  task.all_day = body.all_day;
  task.kind = body.kind.value_or(domain::TaskKind::Task);
  task.assignee_id = body.assignee_id;
  task.color = body.color;
  task.origin = body.origin.value_or(domain::TaskOrigin::Me);
  task.visibility = body.visibility.value_or(domain::Visibility::Shared);
  // Refused before the write connection is taken.
  TRY_STATUS(task_rules::check_new_task(task));
  auto conn = TRY(from_store(pool::write_conn(state.store)));
  // The answer is the record as built: its participants are read back by the
  // next listing, not echoed here.
  return json::encode_text(TRY(task_rules::create_task(conn, std::move(task), body.participants)));
}

ApiResult<std::string> delete_json(const server::AppState& state, const server::Headers& headers,
                                   std::string_view id) {
  const Viewer caller = TRY(auth::current_user_id(state, headers));
  auto conn = TRY(from_store(pool::write_conn(state.store)));
  const domain::Task task = TRY(load_visible_task(conn, id, caller));
  if (!task_rules::creator_may_change(task, caller))
    return std::unexpected(ApiError::forbidden("只有创建人能删这条活动"));
  if (!TRY(from_store(tasks::soft_delete(conn, id))))
    return std::unexpected(ApiError::not_found("任务不存在：" + std::string(id)));
  return std::string(R"({"ok":true})");
}

ApiResult<std::string> search_json(const server::AppState& state, const server::Headers& headers,
                                   const api::SearchQuery& query) {
  const Viewer viewer = TRY(auth::current_user_id(state, headers));
  auto conn = TRY(from_store(pool::read_conn(state.store)));
  auto found = TRY(from_store(
      tasks::search(conn, query.q.value_or(""), query.limit.value_or(kDefaultSearchLimit))));
  retain_visible_tasks(found, viewer);
  return json::encode_text(found);
}

}  // namespace

server::Response list_tasks(const server::AppState& state, server::Request& request) {
  auto query = server::query<api::TaskRangeQuery>(request);
  if (!query) return std::move(query.error());
  return json_answer(list_json(state, request.headers, *query));
}

server::Response create_task(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::NewTask>(request);
  if (!body) return std::move(body.error());
  return json_answer(create_json(state, request.headers, *body));
}

server::Response delete_task(const server::AppState& state, server::Request& request) {
  return json_answer(delete_json(state, request.headers, request.capture("id")));
}

server::Response search_tasks(const server::AppState& state, server::Request& request) {
  auto query = server::query<api::SearchQuery>(request);
  if (!query) return std::move(query.error());
  return json_answer(search_json(state, request.headers, *query));
}

}  // namespace tamrisk::routes
