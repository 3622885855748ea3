#include "routes/agent_identity.h"

#include <algorithm>
#include <string>
#include <vector>

#include "api/agent_bodies.h"
#include "api/json_forms.h"
#include "api/query_records.h"
#include "domain/clock.h"
#include "domain/interval.h"
#include "domain/validate_text.h"
#include "routes/agent_tokens.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/agent_auth.h"
#include "server/agent_scope.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/rate_limit.h"
#include "server/session_user.h"
#include "store/agent.h"
#include "store/agent_invite.h"
#include "store/clock.h"
#include "store/members.h"
#include "store/sqlite.h"
#include "store/task_invite.h"
#include "store/task_occurrences.h"
#include "store/tasks.h"

namespace tamrisk::agent_identity {

using error::ApiError;
using error::from_store_error;
using error::into_response;

namespace {

constexpr std::string_view kCodeHint = "这个码只显示这一次；agent 用它换 token 之后就作废。";
constexpr std::string_view kRedeemNote = "把 token 放进 MCP 配置的 TAMRISK_TOKEN；明文只出现这一次";
constexpr std::string_view kAvailabilityNote = "只算本机已有数据；别人的日历要先同步过来才算得到";
constexpr int64_t kDefaultMinMinutes = 60;
constexpr int64_t kMaxMinMinutes = 1440;

json::Value text_array(const std::vector<std::string>& words) {
  json::Value out = json::Value::array();
  for (const auto& word : words) out.push(word);
  return out;
}

// The comma-separated names of the query, trimmed, blanks dropped.
std::vector<std::string> requested_names(std::string_view text) {
  std::vector<std::string> names;
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view piece = domain::trim_white_space(text.substr(start, comma - start));
    if (!piece.empty()) names.emplace_back(piece);
    start = comma + 1;
  }
  return names;
}

// Decides the invitation and, for an acceptance that moved it out of
// "pending", adds the agent's member to the live task's participants; one
// transaction, so a failure leaves both as they were. Answers the status the
// invitation now has.
store::Result<std::string> decide_invitation(pool::PooledConn& conn, const domain::TaskInvite& invite,
                                             bool accept, std::string_view member_id,
                                             std::string_view user_id) {
  const std::string wanted = accept ? "accepted" : "declined";
  auto transaction = TRY(sqlite::Transaction::begin(conn.conn()));
  const bool changed = TRY(task_invite::decide(conn, invite.id, wanted));
  std::string status = wanted;
  if (changed && accept) {
    // A task deleted since the invitation keeps its rows: rewriting them from
    // nothing would drop everyone else.
    if (auto task = TRY(tasks::get(conn, invite.task_id))) {
      std::vector<std::string> participants = std::move(task->participants);
      if (std::ranges::find(participants, member_id) == participants.end()) {
        participants.emplace_back(member_id);
        TRY_STATUS(tasks::replace_participants(conn, invite.task_id, participants));
      }
    }
  } else if (!changed) {
    // A late or repeated answer changes nothing and reports where it stands.
    auto current = TRY(task_invite::find_for_user(conn, invite.id, user_id));
    status = current ? current->status : invite.status;
  }
  TRY_STATUS(transaction.commit());
  return status;
}

}  // namespace

server::Response create_invite_code(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::CodeBody>(request);
  if (!body) return std::move(body.error());
  auto owner = auth::require_owner(state, request.headers);
  if (!owner) return into_response(owner.error());
  const std::string label(domain::trim_white_space(body->label));
  if (label.empty()) return into_response(ApiError::bad_request("给它起个名字"));
  std::vector<std::string> requested = body->scopes;
  if (requested.empty()) requested = {"read", "me:write"};

  const int64_t now = store::now_ms();
  domain::IssuedAgentInvite issued;
  {
    auto conn = pool::write_conn(state.store);
    if (!conn) return into_response(from_store_error(conn.error()));
    auto created = agent_invite::create(*conn, label, requested, owner->id, now);
    if (!created) return into_response(routes::scope_refusal(created.error()));
    issued = std::move(*created);
  }
  json::Value answer = json::Value::object();
  answer.set("code", issued.code);
  answer.set("expiresAt", issued.expires_at);
  answer.set("hint", kCodeHint);
  answer.set("label", label);
  // What the code grants: never a word the store dropped, each word once.
  std::vector<std::string> granted;
  for (auto& word : agent::filter_scopes(requested))
    if (std::ranges::find(granted, word) == granted.end()) granted.push_back(std::move(word));
  answer.set("scopes", text_array(granted));
  return routes::value_answer(answer);
}

server::Response list_invite_codes(const server::AppState& state, server::Request& request) {
  if (auto owner = auth::require_owner(state, request.headers); !owner)
    return into_response(owner.error());
  auto conn = pool::read_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto codes = agent_invite::list_recent(*conn, store::now_ms());
  if (!codes) return into_response(from_store_error(codes.error()));
  json::Value answer = json::Value::object();
  answer.set("codes", json_forms::ser_list(*codes));
  return routes::value_answer(answer);
}

server::Response redeem(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::RedeemBody>(request);
  if (!body) return std::move(body.error());
  const int64_t now = store::now_ms();
  domain::RedeemedAgent agent;
  {
    auto conn = pool::write_conn(state.store);
    if (!conn) return into_response(from_store_error(conn.error()));
    auto redeemed = agent_invite::redeem(*conn, body->code, now);
    if (!redeemed) return into_response(from_store_error(redeemed.error()));
    if (!*redeemed)
      return into_response(
          ApiError::bad_request("这个码不能用（过期、已用过、或不是这个服务器发的）"));
    agent = std::move(**redeemed);
  }
  json::Value answer = json::Value::object();
  answer.set("memberId", agent.member_id);
  answer.set("note", kRedeemNote);
  answer.set("token", agent.token);
  answer.set("userId", agent.user_id);
  return routes::value_answer(answer);
}

server::Response list_my_invites(const server::AppState& state, server::Request& request) {
  auto agent = agent_api::authenticate_agent(state, request.headers);
  if (!agent) return into_response(agent.error());
  if (!agent->token.user_id)
    return into_response(
        ApiError::bad_request("这个 token 还很老（v21 之前建的），重新发个邀请码换一个即可"));
  auto conn = pool::read_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto pending = task_invite::list_pending_for_user(*conn, *agent->token.user_id);
  if (!pending) return into_response(from_store_error(pending.error()));
  json::Value invites = json::Value::array();
  for (const auto& invite : *pending) {
    json::Value entry = json::Value::object();
    entry.set("allDay", invite.all_day);
    entry.set("id", invite.id);
    entry.set("invitedBy", invite.invited_by);
    entry.set("startAt", invite.start_at);
    entry.set("taskId", invite.task_id);
    entry.set("title", invite.title);
    invites.push(std::move(entry));
  }
  json::Value answer = json::Value::object();
  answer.set("invites", std::move(invites));
  return routes::value_answer(answer);
}

server::Response answer_invite(const server::AppState& state, server::Request& request) {
  const std::string id(request.capture("id"));
  const bool accept = request.capture("act") == "accept";
  auto agent = agent_api::authenticate_agent(state, request.headers);
  if (!agent) return into_response(agent.error());
  if (!agent_api::has_scope(agent->token, "tasks:write") &&
      !agent_api::has_scope(agent->token, "me:write"))
    return into_response(ApiError::forbidden("这个 token 没有 tasks:write"));
  if (!agent->token.user_id) return into_response(ApiError::bad_request("token 太老，重新换一个"));
  const std::string& user_id = *agent->token.user_id;

  std::optional<domain::TaskInvite> invite;
  {
    auto conn = pool::read_conn(state.store);
    if (!conn) return into_response(from_store_error(conn.error()));
    auto found = task_invite::find_for_user(*conn, id, user_id);
    if (!found) return into_response(from_store_error(found.error()));
    invite = std::move(*found);
  }
  if (!invite) return into_response(ApiError::not_found("没有这条邀请"));

  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  auto status = decide_invitation(*conn, *invite, accept, agent->member.id, user_id);
  if (!status) return into_response(from_store_error(status.error()));
  json::Value answer = json::Value::object();
  answer.set("ok", true);
  answer.set("status", *status);
  return routes::value_answer(answer);
}

server::Response availability(const server::AppState& state, server::Request& request) {
  auto query = server::query<api::AvailabilityQuery>(request);
  if (!query) return std::move(query.error());
  auto agent = agent_api::authenticate_agent(state, request.headers);
  if (!agent) return into_response(agent.error());
  if (!agent_api::has_scope(agent->token, "read"))
    return into_response(ApiError::forbidden("这个 token 没有 read"));
  if (!routes::rate_limit_hit("agent-read:" + agent->token.id, agent_api::kAgentReadsPerMinute))
    return into_response(ApiError::too_many_requests("读得太快了"));
  if (query->from >= query->to) return into_response(ApiError::bad_request("to 必须晚于 from"));

  auto conn = pool::read_conn(state.store);
  if (!conn) return into_response(from_store_error(conn.error()));
  const int64_t min_minutes =
      query->min_minutes ? std::clamp<int64_t>(*query->min_minutes, 1, kMaxMinMinutes) : kDefaultMinMinutes;
  auto all_members = members::list(*conn);
  if (!all_members) return into_response(from_store_error(all_members.error()));
  const std::vector<std::string> names = requested_names(query->members.value_or(""));
  std::vector<domain::Member> people;
  for (auto& member : *all_members) {
    if (member.deleted) continue;
    if (!names.empty() && std::ranges::find_if(names, [&](const std::string& name) {
                            return name == member.display_name || name == member.id;
                          }) == names.end())
      continue;
    people.push_back(std::move(member));
  }
  if (people.empty()) return into_response(ApiError::bad_request("没匹配到人（用成员名字或 id）"));

  // One read serves every person: the window's tasks, each occurrence of a
  // repeating task on its own, do not depend on who asks.
  auto window = tasks::list_range_expanded(*conn, query->from, query->to);
  if (!window) return into_response(from_store_error(window.error()));
  routes::retain_visible_tasks(*window, agent->token.user_id);

  json::Value busy_by_person = json::Value::object();
  std::vector<domain::Interval> all_busy;
  for (const auto& person : people) {
    json::Value spans = json::Value::array();
    for (const auto& task : *window) {
      if (task.assignee_id != person.id || !task.start_at || !task.end_at) continue;
      const domain::Interval span{*task.start_at, *task.end_at};
      spans.push(json_forms::ser_interval(span));
      all_busy.push_back(span);
    }
    busy_by_person.set(person.display_name, std::move(spans));
  }
  json::Value free = json::Value::array();
  for (const auto& slot : domain::free_slots(std::move(all_busy), query->from, query->to,
                                             min_minutes * domain::kMinuteMs))
    free.push(json_forms::ser_interval(slot));

  json::Value answer = json::Value::object();
  answer.set("busyByPerson", std::move(busy_by_person));
  answer.set("free", std::move(free));
  answer.set("minMinutes", min_minutes);
  answer.set("note", kAvailabilityNote);
  answer.set("people", static_cast<int64_t>(people.size()));
  return routes::value_answer(answer);
}

}  // namespace tamrisk::agent_identity
