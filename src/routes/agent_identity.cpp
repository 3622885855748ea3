/*
 * Serves the invite codes that give agents an identity and the routes an agent then uses with its
 * token. The public handlers at the end turn a body or query into a typed value, or pass the
 * request straight on, and the inner functions of the unnamed namespace do the work and return
 * JSON or an error. Owner routes start from the session user, agent routes from framed_agent, and
 * redeeming needs only the code. Store connections are taken late, and the writes that issue and
 * redeem codes give theirs back before the answer is built.
 */
#include "routes/agent_identity.h"

#include <algorithm>
#include <string>
#include <vector>

#include "api/agent_bodies.h"
#include "api/json_forms.h"
#include "api/json_lists.h"
#include "api/query_records.h"
#include "domain/clock.h"
#include "domain/interval.h"
#include "domain/validate_text.h"
#include "routes/agent_frame.h"
#include "routes/agent_tokens.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/agent_auth.h"
#include "server/agent_scope.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "services/invitations.h"
#include "store/agent.h"
#include "store/agent_invite.h"
#include "store/clock.h"
#include "store/members.h"
#include "store/task_invite.h"
#include "store/task_occurrences.h"
#include "store/tasks.h"

namespace tamrisk::agent_identity {

using routes::ApiError;
using routes::ApiResult;

namespace {

constexpr std::string_view kCodeHint = "这个码只显示这一次；agent 用它换 token 之后就作废。";
constexpr std::string_view kRedeemNote = "把 token 放进 MCP 配置的 TAMRISK_TOKEN；明文只出现这一次";
constexpr std::string_view kAvailabilityNote = "只算本机已有数据；别人的日历要先同步过来才算得到";
// Minutes a free slot must last when the query does not say, and below it the most a query may ask
// for, one whole day.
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
  // The loop also runs at start == size, where substr is still valid and gives an empty piece. For
  // "Ann,,Bo" the pieces are "Ann", an empty one that is dropped, and "Bo"; start then becomes 8,
  // past the size of 7, and the loop ends.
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

// The owner check comes first, so nobody else learns whether a label or scope would pass. The
// label is judged after trimming, which makes one of blanks only count as missing.
ApiResult<json::Value> invite_code(const server::AppState& state, server::Request& request,
                                   const api::CodeBody& body) {
  const server::SessionUser owner = TRY(auth::require_owner(state, request));
  const std::string label(domain::trim_white_space(body.label));
  if (label.empty()) return std::unexpected(ApiError::bad_request(messages::kNameTheCode));
  std::vector<std::string> requested = body.scopes;
  // A body that names no scopes gets these two; a list with at least one entry goes to the store
  // as it was sent.
  if (requested.empty()) requested = {"read", "me:write"};

  const int64_t now = store::now_ms(state.store);
  // Declared outside the block so that the result outlives the connection, which goes back to the
  // pool at the closing brace.
  domain::IssuedAgentInvite issued;
  {
    auto conn = TRY(pool::write_conn(state.store));
    auto created = agent_invite::create(conn, label, requested, owner.id, now);
    if (!created) return std::unexpected(routes::scope_refusal(created.error()));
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
  return answer;
}

ApiResult<json::Value> invite_codes(const server::AppState& state, server::Request& request) {
  TRY(auth::require_owner(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  auto codes = TRY(agent_invite::list_recent(conn, store::now_ms(state.store)));
  return json::Value::object().set("codes", json_forms::ser_list(codes));
}

// Two layers of failure meet here. TRY passes on an error of the store, while an empty result
// means the code cannot be used and becomes a bad request with one fixed text. The token in the
// answer comes straight from the redeem call.
ApiResult<json::Value> redeemed(const server::AppState& state, const api::RedeemBody& body) {
  const int64_t now = store::now_ms(state.store);
  domain::RedeemedAgent agent;
  {
    auto conn = TRY(pool::write_conn(state.store));
    auto redeemed = TRY(agent_invite::redeem(conn, body.code, now));
    if (!redeemed) return std::unexpected(ApiError::bad_request(messages::kCodeUnusable));
    agent = std::move(*redeemed);
  }
  json::Value answer = json::Value::object();
  answer.set("memberId", agent.member_id);
  answer.set("note", kRedeemNote);
  answer.set("token", agent.token);
  answer.set("userId", agent.user_id);
  return answer;
}

ApiResult<json::Value> my_invites(const server::AppState& state, const server::Request& request) {
  const server::AgentContext agent = TRY(agent_api::framed_agent(state, request));
  // A token without an account of its own has no invitations to list, so it is refused here,
  // before the optional is dereferenced below.
  if (!agent.token.user_id) return std::unexpected(ApiError::bad_request(messages::kTokenTooOldToList));
  auto conn = TRY(pool::read_conn(state.store));
  auto pending = TRY(task_invite::list_pending_for_user(conn, *agent.token.user_id));
  return json::Value::object().set("invites", api::pending_invites_to_json(std::move(pending)));
}

ApiResult<json::Value> invite_answered(const server::AppState& state, const server::Request& request) {
  const std::string id(request.capture("id"));
  const bool accept = request.capture("act") == "accept";
  const server::AgentContext agent = TRY(agent_api::framed_agent(state, request));
  if (!agent.token.user_id) return std::unexpected(ApiError::bad_request(messages::kTokenTooOld));
  const std::string& user_id = *agent.token.user_id;

  // The lookup takes the account along with the id, so an invitation that is not found for this
  // account answers as not found. The block returns the read connection before the writer is
  // taken, so the handler does not hold one while waiting for the other.
  std::optional<domain::TaskInvite> invite;
  {
    auto conn = TRY(pool::read_conn(state.store));
    invite = TRY(task_invite::find_for_user(conn, id, user_id));
  }
  if (!invite) return std::unexpected(ApiError::not_found(messages::kNoSuchInvitation));

  auto conn = TRY(pool::write_conn(state.store));
  // The status in the answer is the one this call returns, not one assumed from the word in the
  // path.
  const std::string status = TRY(invitations::agent_decision(conn, *invite, accept, agent.member.id, user_id));
  return json::Value::object().set("ok", true).set("status", status);
}

ApiResult<json::Value> free_time(const server::AppState& state, const server::Request& request,
                                 const api::AvailabilityQuery& query) {
  const server::AgentContext agent = TRY(agent_api::framed_agent(state, request));
  // An empty window, with from equal to to, is refused like a backwards one. The check follows
  // framed_agent, so such a call has already been counted against the token.
  if (query.from >= query.to) return std::unexpected(ApiError::bad_request(messages::kWindowBackwards));

  auto conn = TRY(pool::read_conn(state.store));
  // An out-of-range value is pulled to the nearest limit instead of refused: 0 becomes 1, 5000
  // becomes 1440, and a missing one becomes 60.
  const int64_t min_minutes =
      query.min_minutes ? std::clamp<int64_t>(*query.min_minutes, 1, kMaxMinMinutes) : kDefaultMinMinutes;
  auto all_members = TRY(members::list(conn));
  // No names means every member who is not deleted. A given name must equal a display name or an
  // id exactly, and names that match nobody are ignored as long as somebody is left.
  const std::vector<std::string> names = requested_names(query.members.value_or(""));
  std::vector<domain::Member> people;
  for (auto& member : all_members) {
    if (member.deleted) continue;
    if (!names.empty() && std::ranges::find_if(names, [&](const std::string& name) {
                            return name == member.display_name || name == member.id;
                          }) == names.end())
      continue;
    people.push_back(std::move(member));
  }
  if (people.empty()) return std::unexpected(ApiError::bad_request(messages::kNobodyMatched));

  // One read serves every person: the window's tasks, each occurrence of a
  // repeating task on its own, do not depend on who asks.
  auto window = TRY(tasks::list_range_expanded(conn, query.from, query.to));
  // The filter must run before the loops below, since they feed both the busy lists and the free
  // time from what is left in window.
  routes::retain_visible_tasks(window, agent.token.user_id);

  json::Value busy_by_person = json::Value::object();
  std::vector<domain::Interval> all_busy;
  for (const auto& person : people) {
    json::Value spans = json::Value::array();
    for (const auto& task : window) {
      // An unassigned task equals no id and so is nobody's busy time, and a task lacking a start
      // or an end has no span to show.
      if (task.assignee_id != person.id || !task.start_at || !task.end_at) continue;
      const domain::Interval span{*task.start_at, *task.end_at};
      spans.push(json_forms::ser_interval(span));
      // Each span goes two ways: into the person's own list and into the pool that the shared free
      // time is cut from. In a window from 9 to 12, one person busy 9 to 10 and another 11 to 12
      // leave 10 to 11 free for both.
      all_busy.push_back(span);
    }
    busy_by_person.set(person.display_name, std::move(spans));
  }
  json::Value free = json::Value::array();
  for (const auto& slot : domain::free_slots(std::move(all_busy), query.from, query.to,
                                             min_minutes * domain::kMinuteMs))
    free.push(json_forms::ser_interval(slot));

  json::Value answer = json::Value::object();
  answer.set("busyByPerson", std::move(busy_by_person));
  answer.set("free", std::move(free));
  answer.set("minMinutes", min_minutes);
  answer.set("note", kAvailabilityNote);
  answer.set("people", static_cast<int64_t>(people.size()));
  return answer;
}

}  // namespace

// The owner check sits inside the callback, so it runs only once the body has become a CodeBody.
server::Response create_invite_code(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::CodeBody>(
      request, [&](const api::CodeBody& body) { return invite_code(state, request, body); });
}

server::Response list_invite_codes(const server::AppState& state, server::Request& request) {
  return routes::answer(invite_codes(state, request));
}

server::Response redeem(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::RedeemBody>(
      request, [&](const api::RedeemBody& body) { return redeemed(state, body); });
}

server::Response list_my_invites(const server::AppState& state, server::Request& request) {
  return routes::answer(my_invites(state, request));
}

server::Response answer_invite(const server::AppState& state, server::Request& request) {
  return routes::answer(invite_answered(state, request));
}

// The query is turned into its type before the token is looked at, because framed_agent runs
// inside the callback.
server::Response availability(const server::AppState& state, server::Request& request) {
  return routes::with_query<api::AvailabilityQuery>(
      request, [&](const api::AvailabilityQuery& query) { return free_time(state, request, query); });
}

}  // namespace tamrisk::agent_identity
