/*
 * Builds the JSON answers for four agent requests. Each public handler passes its request to one
 * builder in the unnamed namespace and gives the outcome, value or error, to routes::answer. A
 * builder calls framed_agent first, so a refusal there ends the request before this code reads the
 * store. The member and task lists release their read connection before they shape the JSON and
 * call record.
 */
#include "routes/agent_reads.h"

#include "api/json_forms.h"
#include "api/json_lists.h"
#include "routes/agent_frame.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "store/agent_audit.h"
#include "store/members.h"
#include "store/tasks.h"

namespace tamrisk::agent_api {

namespace {

constexpr int64_t kAuditRows = 50;
constexpr int64_t kTaskRows = 500;

json::Value text_array(const std::vector<std::string>& texts) {
  json::Array out;
  for (const auto& text : texts) out.emplace_back(text);
  return json::Value(std::move(out));
}

ApiResult<json::Value> identity(const server::AppState& state, const server::Request& request) {
  const server::AgentContext agent = TRY(framed_agent(state, request));
  json::Value hard_limits = json::Value::array();
  for (std::string_view limit : AGENT_HARD_LIMITS) hard_limits.push(limit);
  json::Value out = json::Value::object();
  out.set("agent", json::Value::object()
                       .set("color", agent.member.color)
                       .set("id", agent.member.id)
                       .set("name", agent.member.display_name));
  // The flags and the raw words under "token" come from the same token. A scope without a flag,
  // such as the "me:write" that task creation asks for, can be seen only in the "scopes" list.
  out.set("allowed", json::Value::object()
                         .set("docsWrite", has_scope(agent.token, "docs:write"))
                         .set("read", has_scope(agent.token, "read"))
                         .set("tasksWrite", has_scope(agent.token, "tasks:write")));
  out.set("hardLimits", std::move(hard_limits));
  out.set("token", json::Value::object()
                       .set("id", agent.token.id)
                       .set("label", agent.token.label)
                       .set("scopes", text_array(agent.token.scopes)));
  return out;
}

// The agent context is dropped because the list is not narrowed to the caller, but the call must
// stay: its refusal is what stops the request. No record call follows, so this builder adds no
// entry of its own.
ApiResult<json::Value> audit_log(const server::AppState& state, const server::Request& request) {
  TRY(framed_agent(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  return json::Value::object().set("audit",
                                   api::audit_entries_to_json(TRY(agent::list_audit(conn, kAuditRows))));
}

ApiResult<json::Value> member_list(const server::AppState& state, const server::Request& request) {
  const server::AgentContext agent = TRY(framed_agent(state, request));
  // Declared outside the block so the rows outlive the connection.
  std::vector<domain::Member> members;
  {
    auto conn = TRY(pool::read_conn(state.store));
    members = TRY(members::list(conn));
  }
  json::Value list = api::member_to_json(std::move(members));
  // The count is read from the JSON list because the vector was moved into it, and before the next
  // statement moves the list too. Three members give the note "3 人".
  record(state, request, agent, "-", true, std::to_string(list.as_array().size()) + " 人");
  return json::Value::object().set("members", std::move(list));
}

// Tasks dropped by the visibility filter are not replaced by later ones: 500 rows read and 20
// dropped answer 480.
ApiResult<json::Value> task_list(const server::AppState& state, const server::Request& request) {
  const server::AgentContext agent = TRY(framed_agent(state, request));
  std::vector<domain::Task> tasks;
  {
    auto conn = TRY(pool::read_conn(state.store));
    tasks = TRY(tasks::list_by_start(conn, kTaskRows));
  }
  // The row limit applies before the filter: an agent may get fewer than 500.
  routes::retain_visible_tasks(tasks, viewer_of(agent));
  json::Value list = json::Value::array();
  for (const auto& task : tasks) list.push(json_forms::ser_task(task));
  record(state, request, agent, "-", true, "读了一遍日程");
  return json::Value::object().set("tasks", std::move(list));
}

}  // namespace

server::Response whoami(const server::AppState& state, server::Request& request) {
  return routes::answer(identity(state, request));
}

server::Response list_audit(const server::AppState& state, server::Request& request) {
  return routes::answer(audit_log(state, request));
}

server::Response list_members(const server::AppState& state, server::Request& request) {
  return routes::answer(member_list(state, request));
}

server::Response list_tasks(const server::AppState& state, server::Request& request) {
  return routes::answer(task_list(state, request));
}

}  // namespace tamrisk::agent_api
