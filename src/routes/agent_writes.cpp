#include "routes/agent_writes.h"

#include <array>

#include "api/json_forms.h"
#include "api/task_bodies.h"
#include "routes/agent_frame.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/messages.h"
#include "services/task_rules.h"

namespace tamrisk::agent_api {

namespace {

constexpr std::string_view kDefaultTitle = "新活动（agent）";

// The keys an agent may change, in the order the audit note lists them.
constexpr std::array<std::string_view, 8> kAgentKeys = {"title", "note",  "startAt",      "endAt",
                                                        "allDay", "place", "participants", "status"};

std::string joined(const std::vector<std::string_view>& keys) {
  std::string out;
  for (auto key : keys) {
    if (!out.empty()) out += ',';
    out += key;
  }
  return out;
}

ApiResult<json::Value> create(const server::AppState& state, const server::Request& request,
                              const api::AgentNewTask& body) {
  const server::AgentContext agent = TRY(framed_agent(state, request));
  const bool as_me = body.as && *body.as == "me";
  domain::Task task = task_rules::task_from_body(body, kDefaultTitle);
  task.place = body.place;
  task.assignee_id = agent.member.id;
  task.color = agent.member.color;
  task.origin = as_me ? domain::TaskOrigin::Me : domain::TaskOrigin::Agent;
  task.visibility = domain::Visibility::Shared;
  task.created_by = agent.token.user_id;
  // The task's own fields are answered before the scope of acting as the person.
  TRY(task_rules::check_new_task(task));
  if (as_me) TRY(require_scope(agent.token, "me:write"));
  const domain::Task created = TRY(write_in_group(state, [&](pool::PooledConn& conn) {
    return task_rules::create_task(conn, std::move(task), body.participants);
  }));
  record(state, request, agent, created.id, true,
         created.title + "（as=" + (as_me ? "me" : "agent") + "）");
  // The record as built, so stored participants do not show in it.
  return json::Value::object().set("task", json_forms::ser_task(created));
}

ApiResult<json::Value> patch(const server::AppState& state, const server::Request& request,
                             const api::AgentPatch& body) {
  const std::string id(request.capture("id"));
  const server::AgentContext agent = TRY(framed_agent(state, request));
  domain::TaskPatch patch;
  patch.title = body.title;
  patch.note = body.note;
  patch.start_at = body.start_at;
  patch.end_at = body.end_at;
  patch.all_day = body.all_day;
  patch.place = body.place;
  patch.participants = body.participants;
  patch.status = body.status;
  const auto keys = task_rules::given_keys(patch, kAgentKeys);

  // Which refusal of the write is audited: the row is written once the
  // write has let go of the writer.
  enum class Refused { No, NothingToChange, Participants } refused = Refused::No;
  domain::Task current;
  auto updated = write_in_group(state, [&](pool::PooledConn& conn) -> ApiResult<domain::Task> {
    current = TRY(routes::load_visible_task(conn, id, viewer_of(agent)));
    // A body with no key cannot touch participants, so this refusal never
    // hides the creator rule's.
    if (keys.empty()) {
      refused = Refused::NothingToChange;
      return std::unexpected(ApiError::bad_request(messages::kNothingAgentsMayChange));
    }
    auto written = task_rules::patch_task(conn, current, patch,
                                          {viewer_of(agent), messages::kCreatorOnlyParticipants});
    if (!written && written.error().kind == ApiError::Kind::Forbidden) refused = Refused::Participants;
    return written;
  });
  if (!updated) {
    if (refused == Refused::NothingToChange) record(state, request, agent, id, false, "没有可改的字段");
    if (refused == Refused::Participants) record(state, request, agent, id, false, "没有改参与者的权限");
    return std::unexpected(std::move(updated.error()));
  }
  record(state, request, agent, id, true, joined(keys));
  // Agents are answered the task as its fields left it: a participant change
  // does not show in it.
  updated->participants = current.participants;
  return json::Value::object().set("task", json_forms::ser_task(*updated));
}

}  // namespace

server::Response create_task(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::AgentNewTask>(
      request, [&](const api::AgentNewTask& body) { return create(state, request, body); });
}

server::Response patch_task(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::AgentPatch>(
      request, [&](const api::AgentPatch& body) { return patch(state, request, body); });
}

}  // namespace tamrisk::agent_api
