#include "routes/tasks.h"

#include <unordered_set>

#include "api/query_records.h"
#include "api/task_bodies.h"
#include "domain/ids.h"
#include "domain/validate.h"
#include "domain/validate_text.h"
#include "json/record.h"
#include "routes/tasks_steps.h"
#include "server/extract.h"
#include "server/session_user.h"
#include "store/clock.h"
#include "store/members.h"
#include "store/task_series.h"
#include "store/tasks.h"

namespace tamrisk::routes {

using error::ApiError;
using error::ApiResult;

namespace {

constexpr int64_t kDefaultListLimit = 500;
constexpr int64_t kDefaultSearchLimit = 50;

ApiResult<void> domain_check(std::expected<void, domain::DomainError> checked) {
  if (!checked) return std::unexpected(ApiError::bad_request(checked.error().message));
  return {};
}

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
  const Viewer caller = TRY(auth::current_user_id(state, headers));
  domain::Task task;
  task.title = body.title.value_or("新活动");
  TRY_STATUS(domain_check(domain::validate_title(task.title)));
  TRY_STATUS(domain_check(domain::validate_time_range(body.start_at, body.end_at)));
  const int64_t now = store::now_ms();
  task.id = domain::new_id();
  task.note = body.note;
  task.start_at = body.start_at;
  task.end_at = body.end_at;
  task.all_day = body.all_day;
  task.status = domain::TaskStatus::Todo;
  task.kind = body.kind.value_or(domain::TaskKind::Task);
  task.assignee_id = body.assignee_id;
  task.color = body.color;
  task.origin = body.origin.value_or(domain::TaskOrigin::Me);
  task.visibility = body.visibility.value_or(domain::Visibility::Shared);
  task.version = 1;
  task.created_at = now;
  task.updated_at = now;
  task.created_by = caller;
  auto conn = TRY(from_store(pool::write_conn(state.store)));
  TRY_STATUS(store_new_task(conn, task, body.participants));
  // The answer is the record as built: its participants are read back by the
  // next listing, not echoed here.
  return json::encode_text(task);
}

ApiResult<std::string> delete_json(const server::AppState& state, const server::Headers& headers,
                                   std::string_view id) {
  const domain::Task task = TRY(load_visible_task(state, headers, id));
  const Viewer caller = TRY(auth::current_user_id(state, headers));
  if (!creator_may_change(task, caller))
    return std::unexpected(ApiError::forbidden("只有创建人能删这条活动"));
  auto conn = TRY(from_store(pool::write_conn(state.store)));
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

bool creator_may_change(const domain::Task& task, const Viewer& caller) {
  if (!task.created_by) return true;
  return caller && *caller == *task.created_by;
}

std::string conflict_message(int64_t sent_version, const domain::Task& current) {
  std::string_view note = domain::trim_white_space(current.note);
  return "这一版已经被别人改过了（你手上是 v" + std::to_string(sent_version) + "，现在是 v" +
         std::to_string(current.version) + "）。当前内容：" +
         (note.empty() ? std::string("（空）") : std::string(note));
}

ApiResult<void> check_member_ids(pool::PooledConn& conn,
                                 const std::optional<std::string>& assignee_id,
                                 const std::optional<std::vector<std::string>>& participants) {
  auto check = [&](const std::string& id) -> ApiResult<void> {
    if (!TRY(from_store(members::get(conn, id))))
      return std::unexpected(ApiError::bad_request("成员不存在：" + id));
    return {};
  };
  if (assignee_id) TRY_STATUS(check(*assignee_id));
  if (participants)
    for (const auto& id : *participants)
      // The store skips empty ids in a participant list.
      if (!id.empty()) TRY_STATUS(check(id));
  return {};
}

ApiResult<void> store_new_task(pool::PooledConn& conn, const domain::Task& task,
                               const std::optional<std::vector<std::string>>& participants) {
  TRY_STATUS(check_member_ids(conn, task.assignee_id, participants));
  auto tx = TRY(from_store(sqlite::Transaction::begin(conn.conn())));
  TRY_STATUS(from_store(tasks::insert(conn, task)));
  if (participants) TRY_STATUS(from_store(tasks::replace_participants(conn, task.id, *participants)));
  return from_store(tx.commit());
}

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
