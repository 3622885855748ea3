/*
 * Lets an agent invite a member to an existing activity, or book a meeting in the first common
 * free time and invite the member to it. Both paths run the frame's steps, read what they need on
 * read connections, and give those back before writing through write_in_group. Each write is
 * followed by its audit row, once the writer is free again. member_account links a member to the
 * account that receives the invitation, and both paths use it.
 */
#include "routes/agent_meetings.h"

#include <algorithm>

#include "api/agent_bodies.h"
#include "domain/clock.h"
#include "domain/interval.h"
#include "routes/agent_frame.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/messages.h"
#include "services/task_rules.h"
#include "store/agent.h"
#include "store/auth.h"
#include "store/clock.h"
#include "api/finders.h"
#include "store/members.h"
#include "store/task_invite.h"
#include "store/task_occurrences.h"
#include "store/tasks.h"

namespace tamrisk::agent_api {

namespace {

// The length of a meeting when the body gives none, half an hour; the two limits below are in
// minutes, not milliseconds.
constexpr int64_t kDefaultMeetingMs = 30 * domain::kMinuteMs;
constexpr uint32_t kShortestMeetingMinutes = 5;
constexpr uint32_t kLongestMeetingMinutes = 480;
// The booking's second audit action, its invitation's.
constexpr size_t kInviteRow = 1;

// How the member's account is found when the accounts cannot be read.
enum class OnUsersFailure { NoAccounts, Fail };

// An agent member is looked up through its stored link to an account; one without a link, like any
// other kind of member, is matched by display name. Two accounts of the same name refuse the
// request, since picking one could invite the wrong person. An empty result means that no account
// was found.
ApiResult<std::optional<domain::User>> member_account(pool::PooledConn& conn,
                                                      const domain::Member& member,
                                                      OnUsersFailure on_failure) {
  auto read_users = [&]() -> ApiResult<std::vector<domain::User>> {
    auto users = auth::select_users(conn);
    // Only a failure to read the accounts is softened here. Under NoAccounts it looks the same as
    // having no account, while under Fail it ends the request. An error from the agent link is
    // passed on in both cases.
    if (!users && on_failure == OnUsersFailure::NoAccounts) return std::vector<domain::User>{};
    return TRY(std::move(users));
  };
  if (member.kind == domain::MemberKind::Agent) {
    auto account_id = TRY(agent::user_of_member(conn, member.id));
    if (account_id) {
      // A token naming a vanished account means no account: no name match.
      return routes::find_user_by_id(TRY(read_users()), *account_id);
    }
  }
  auto named = routes::users_named(TRY(read_users()), member.display_name);
  if (named.size() > 1)
    return std::unexpected(
        ApiError::bad_request(messages::accounts_share_a_name(named.size(), member.display_name)));
  if (named.empty()) return std::nullopt;
  return std::move(named.front());
}

// The checks go from the member to its account to the task, and the first that fails gives the
// answer. What the write needs is moved out of the block, so the read connection is back before
// the writer is asked for.
ApiResult<json::Value> invite(const server::AppState& state, const server::Request& request,
                                   const api::AgentInviteBody& body) {
  const server::AgentContext agent = TRY(framed_agent(state, request));
  domain::Member member;
  domain::User account;
  domain::Task task;
  {
    auto conn = TRY(pool::read_conn(state.store));
    auto found = TRY(members::get(conn, body.member_id));
    if (!found) return std::unexpected(ApiError::bad_request(messages::kNoSuchTamrisker));
    member = std::move(*found);
    auto owner = TRY(member_account(conn, member, OnUsersFailure::NoAccounts));
    if (!owner)
      return std::unexpected(ApiError::bad_request(messages::no_account_for_in_app(member.display_name)));
    account = std::move(*owner);
    // A missing task and one this agent may not see get the same answer, so the reply does not
    // reveal that a hidden task exists. Only a task the agent can see gets as far as the refusal
    // for being private.
    auto live = TRY(tasks::get(conn, body.task_id));
    if (!live || !routes::is_visible(*live, viewer_of(agent)))
      return std::unexpected(ApiError::not_found(messages::kNoSuchActivity));
    if (live->visibility == domain::Visibility::Private)
      return std::unexpected(ApiError::bad_request(messages::kPrivateNotInvitable));
    task = std::move(*live);
  }
  // The invitee stands as its own inviter: the only account sure to exist.
  const task_invite::CreatedTaskInvite created =
      TRY(write_in_group(state, [&](pool::PooledConn& conn) -> ApiResult<task_invite::CreatedTaskInvite> {
        return task_invite::create(conn, task.id, account.email, account.id, account.id,
                                   store::now_ms(state.store));
      }));
  const std::string& invite_id = created.id;
  record(state, request, agent, body.task_id, true, member.display_name);
  return json::Value::object()
      .set("id", invite_id)
      .set("mailed", false)
      .set("status", "pending");
}

// Lengths outside the limits are adjusted, not refused: 1 minute becomes 5, 600 become 480, and no
// value means 30.
int64_t meeting_length_ms(const std::optional<uint32_t>& minutes) {
  if (!minutes) return kDefaultMeetingMs;
  const uint32_t held = std::clamp(*minutes, kShortestMeetingMinutes, kLongestMeetingMinutes);
  return int64_t{held} * domain::kMinuteMs;
}

// A task takes up the time of either person, whether as its assignee or as one of its
// participants, so one match is enough.
bool involves(const domain::Task& task, std::string_view a, std::string_view b) {
  auto is_one = [&](std::string_view id) { return id == a || id == b; };
  if (task.assignee_id && is_one(*task.assignee_id)) return true;
  return std::any_of(task.participants.begin(), task.participants.end(), is_one);
}

ApiResult<json::Value> book(const server::AppState& state, const server::Request& request,
                                 const api::BookBody& body) {
  const server::AgentContext agent = TRY(framed_agent(state, request));
  // Written as a negated comparison, this refuses an empty window as well as a backwards one.
  if (!(body.to > body.from)) return std::unexpected(ApiError::bad_request(messages::kWindowBackwards));
  const int64_t length = meeting_length_ms(body.duration_minutes);

  domain::Member member;
  std::optional<domain::User> account;
  {
    auto conn = TRY(pool::read_conn(state.store));
    auto found = TRY(members::get(conn, body.member_id));
    if (!found) return std::unexpected(ApiError::bad_request(messages::kNoSuchTamrisker));
    if (found->deleted) return std::unexpected(ApiError::bad_request(messages::kTamriskerDeleted));
    member = std::move(*found);
    // The account is settled before anything is written, so a shared name or unreadable accounts
    // end the request with no meeting created. Having no account does not stop the booking; it
    // only leaves out the invitation.
    account = TRY(member_account(conn, member, OnUsersFailure::Fail));
  }

  std::vector<domain::Interval> busy;
  {
    auto conn = TRY(pool::read_conn(state.store));
    auto window = TRY(tasks::list_range_expanded(conn, body.from, body.to));
    routes::retain_visible_tasks(window, viewer_of(agent));
    for (const auto& task : window) {
      // A task without both ends covers no definite time and blocks nothing.
      if (!task.start_at || !task.end_at) continue;
      if (involves(task, agent.member.id, member.id)) busy.push_back({*task.start_at, *task.end_at});
    }
  }
  const auto slots = domain::free_slots(domain::merge_intervals(std::move(busy)), body.from,
                                        body.to, length);
  if (slots.empty())
    return std::unexpected(ApiError::bad_request(messages::kNoCommonFreeTime));
  // The meeting sits at the very start of the first slot and leaves the rest free: a slot from
  // 10:00 to 12:00 and a length of 45 minutes give 10:00 to 10:45.
  const int64_t start = slots.front().start;
  int64_t end = 0;
  // A slot holds at least `length` before its end, so this cannot overflow
  // unless the free-slot search itself is wrong; refuse rather than wrap.
  if (__builtin_add_overflow(start, length, &end) || end > slots.front().end)
    return std::unexpected(ApiError::bad_request(messages::kTimeOutOfRange));

  domain::Task task;
  task.title = body.title.value_or("和 " + member.display_name + " 的会");
  task.start_at = start;
  task.end_at = end;
  task.kind = domain::TaskKind::Meeting;
  task.assignee_id = agent.member.id;
  task.color = agent.member.color;
  task.origin = domain::TaskOrigin::Agent;
  task.visibility = domain::Visibility::Shared;
  // Stays empty for a token that has no account of its own.
  task.created_by = agent.token.user_id;
  // The task is moved into the write and replaced by the one that comes back, whose id the audit
  // rows, the invitation and the answer use.
  task = TRY(write_in_group(state, [&](pool::PooledConn& conn) {
    return task_rules::create_task(conn, std::move(task), std::vector<std::string>{agent.member.id, member.id});
  }));
  record(state, request, agent, task.id, true, "book-meeting");

  // These two values stand when the member has no account: a null inviteId and a note that the
  // meeting exists but no invitation went out.
  json::Value invite_id(nullptr);
  std::string note = "活动已建，但 " + member.display_name + " 还没有账号，邀请没发出去";
  if (account) {
    // The invitation is a write of its own, after the meeting is stored and audited. If it fails,
    // the caller gets an error while the meeting and its first audit row remain.
    task_invite::CreatedTaskInvite created =
        TRY(write_in_group(state, [&](pool::PooledConn& conn) -> ApiResult<task_invite::CreatedTaskInvite> {
          return task_invite::create(conn, task.id, account->email, account->id, account->id,
                                     store::now_ms(state.store));
        }));
    invite_id = json::Value(std::move(created.id));
    record(state, request, agent, task.id, true, member.display_name, kInviteRow);
    note = "已邀请 " + member.display_name;
  }
  return json::Value::object()
      .set("endAt", end)
      .set("inviteId", std::move(invite_id))
      .set("note", note)
      .set("startAt", start)
      .set("taskId", task.id)
      .set("title", task.title);
}

}  // namespace

server::Response create_invites(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::AgentInviteBody>(
      request, [&](const api::AgentInviteBody& body) { return invite(state, request, body); });
}

server::Response book_meeting(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::BookBody>(
      request, [&](const api::BookBody& body) { return book(state, request, body); });
}

}  // namespace tamrisk::agent_api
