#include "routes/agent_writes.h"

#include "api/json_forms.h"
#include "api/task_bodies.h"
#include "domain/clock.h"
#include "domain/ids.h"
#include "domain/validate.h"
#include "routes/agent_frame.h"
#include "routes/visibility.h"
#include "server/extract.h"
#include "server/rate_limit.h"
#include "store/tasks.h"

namespace tamrisk::agent_api {

namespace {

constexpr std::string_view kDefaultTitle = "新活动（agent）";
constexpr std::string_view kOverLimitNote = "超过每分钟写上限";

ApiResult<json::Value> create_body(const server::AppState& state, const server::Request& request,
                                   const api::AgentNewTask& body) {
  const AgentContext agent = AGENT_TRY(authenticate_agent(state, request.headers));
  AGENT_TRY(require_scope(agent.token, "tasks:write"));
  if (!write_rate_ok(agent.token.id)) {
    record(state, agent, "tasks:create", "-", false, kOverLimitNote);
    return std::unexpected(ApiError::too_many_requests(std::string(kTaskWriteTooFast)));
  }
  const std::string title = body.title.value_or(std::string(kDefaultTitle));
  AGENT_TRY(domain::validate_title(title));
  AGENT_TRY(domain::validate_time_range(body.start_at, body.end_at));
  const bool as_me = body.as && *body.as == "me";
  if (as_me) AGENT_TRY(require_scope(agent.token, "me:write"));

  domain::Task task;
  const int64_t now = domain::now_ms();
  task.id = domain::new_id();
  task.title = title;
  task.note = body.note.value_or("");
  task.start_at = body.start_at;
  task.end_at = body.end_at;
  task.all_day = body.all_day;
  task.place = body.place;
  task.kind = body.kind.value_or(domain::TaskKind::Task);
  task.status = domain::TaskStatus::Todo;
  task.assignee_id = agent.member.id;
  task.color = agent.member.color;
  task.origin = as_me ? domain::TaskOrigin::Me : domain::TaskOrigin::Agent;
  task.visibility = domain::Visibility::Shared;
  task.version = 1;
  task.created_at = now;
  task.updated_at = now;
  task.created_by = agent.token.user_id;
  {
    auto writer = AGENT_TRY(WriteHold::take(state));
    AGENT_TRY(tasks::insert_keeping_place(writer.conn(), task));
    // A failure here leaves the task stored without participants and, as for
    // every failed write, no audit row.
    if (body.participants)
      AGENT_TRY(tasks::set_participants(writer.conn(), task.id, *body.participants));
  }
  record(state, agent, "tasks:create", task.id, true,
         title + "（as=" + (as_me ? "me" : "agent") + "）");
  // The record built above, so stored participants do not show in it.
  return json::Value::object().set("task", json_forms::ser_task(task));
}

// The keys the body gives, in the fixed order the audit note lists them.
std::vector<std::string_view> given_keys(const api::AgentPatch& body) {
  std::vector<std::string_view> keys;
  if (body.title) keys.push_back("title");
  if (body.note) keys.push_back("note");
  if (body.start_at) keys.push_back("startAt");
  if (body.end_at) keys.push_back("endAt");
  if (body.all_day) keys.push_back("allDay");
  if (body.place) keys.push_back("place");
  if (body.participants) keys.push_back("participants");
  if (body.status) keys.push_back("status");
  return keys;
}

std::string joined(const std::vector<std::string_view>& keys) {
  std::string out;
  for (auto key : keys) {
    if (!out.empty()) out += ',';
    out += key;
  }
  return out;
}

ApiResult<json::Value> patch_body(const server::AppState& state, const server::Request& request,
                                  const api::AgentPatch& body) {
  const std::string id(request.capture("id"));
  const AgentContext agent = AGENT_TRY(authenticate_agent(state, request.headers));
  AGENT_TRY(require_scope(agent.token, "tasks:write"));
  if (!write_rate_ok(agent.token.id)) {
    record(state, agent, "tasks:patch", id, false, kOverLimitNote);
    return std::unexpected(ApiError::too_many_requests(std::string(kTaskWriteTooFast)));
  }
  domain::Task current;
  {
    auto conn = AGENT_TRY(pool::read_conn(state.store));
    auto found = AGENT_TRY(tasks::get(conn, id));
    if (!found || !routes::is_visible(*found, viewer_of(agent)))
      return std::unexpected(ApiError::not_found("任务不存在：" + id));
    current = std::move(*found);
  }
  if (body.participants && current.created_by && viewer_of(agent) != current.created_by) {
    record(state, agent, "tasks:patch", id, false, "没有改参与者的权限");
    return std::unexpected(ApiError::forbidden("只有创建人能改这条活动的参与者"));
  }
  const auto keys = given_keys(body);
  if (keys.empty()) {
    record(state, agent, "tasks:patch", id, false, "没有可改的字段");
    return std::unexpected(
        ApiError::bad_request("没有可改的字段（agent 只能改标题/备注/时间/地点/参与者/状态）"));
  }
  domain::TaskPatch patch;
  patch.title = body.title;
  patch.note = body.note;
  patch.start_at = body.start_at;
  patch.end_at = body.end_at;
  patch.all_day = body.all_day;
  patch.place = body.place;
  patch.status = body.status;
  std::optional<domain::Task> updated;
  {
    auto writer = AGENT_TRY(WriteHold::take(state));
    updated = AGENT_TRY(tasks::patch_opt(writer.conn(), id, patch));
    if (body.participants)
      AGENT_TRY(tasks::set_participants(writer.conn(), id, *body.participants));
  }
  record(state, agent, "tasks:patch", id, true, joined(keys));
  json::Value task = updated ? json_forms::ser_task(*updated) : json::Value(nullptr);
  return json::Value::object().set("task", std::move(task));
}

}  // namespace

server::Response create_task(const server::AppState& state, server::Request& request) {
  return answer_with_body(state, request, create_body);
}

server::Response patch_task(const server::AppState& state, server::Request& request) {
  return answer_with_body(state, request, patch_body);
}

}  // namespace tamrisk::agent_api
