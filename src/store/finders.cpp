/*
 * Picks entries out of lists in one pass each and turns records into JSON arrays that keep the
 * order of their input. The file-local encoders set the keys of a single record. The two functions
 * that attach replies call them per invitation or request and add a "replies" array from
 * replies_for, which goes through the whole reply list again for each record. Nothing is kept
 * between calls, and only the function for invitations reads from the database; the others work on
 * their arguments alone.
 */
#include "store/finders.h"

#include <algorithm>

#include "store/mail_reply.h"

namespace tamrisk::routes {

namespace {

// Shared by both member finders, so they agree on who counts: a deleted member never matches, even
// when the name is equal.
bool is_live_named(const Member& member, std::string_view name) {
  return !member.deleted && member.display_name == name;
}

// The record encoders of the lists, key for key those of the API's value form;
// the store cannot reach the API layer, and the keys are few and fixed.
json::Value invite_json(const TaskInvite& invite) {
  // Copies the fields instead of moving them, because the caller still needs this record's
  // token_short to look up its replies after the object is built.
  return json::Value::object()
      .set("id", invite.id)
      .set("taskId", invite.task_id)
      .set("email", invite.email)
      .set("userId", invite.user_id)
      .set("invitedBy", invite.invited_by)
      .set("invitedByName", invite.invited_by_name)
      .set("tokenShort", invite.token_short)
      .set("inviteeName", invite.invitee_name)
      .set("createdAt", invite.created_at)
      .set("expiresAt", invite.expires_at)
      .set("status", invite.status);
}

// The object comes back without "replies"; join_requests_with_replies_to_json adds that key to the
// returned value.
json::Value request_json(const JoinRequest& request) {
  return json::Value::object()
      .set("id", request.id)
      .set("email", request.email)
      .set("userId", request.user_id)
      .set("requestedBy", request.requested_by)
      .set("requestedByName", request.requested_by_name)
      .set("createdAt", request.created_at)
      .set("status", request.status)
      .set("tokenShort", request.token_short);
}

json::Value reply_json(const MailReply& reply) {
  return json::Value::object()
      .set("id", reply.id)
      .set("tokenShort", reply.token_short)
      .set("kind", reply.kind)
      .set("fromEmail", reply.from_email)
      .set("subject", reply.subject)
      .set("body", reply.body)
      .set("receivedAt", reply.received_at)
      .set("action", reply.action);
}

// Replies stored without a token (matched no invitation) and requests from
// before requests had tokens both carry the empty token_short; pairing those
// would show unrelated mail, so the empty text matches nothing.
json::Value replies_for(std::string_view token_short, const std::vector<MailReply>& replies) {
  json::Value list = json::Value::array();
  // An empty token gives back the array still empty, not null, so "replies" is an array in every
  // record.
  if (token_short.empty()) return list;
  // Replies keep their order and are copied, not used up: with reply tokens a, "", b, a the token
  // a gets the first and fourth, and a second record with token a gets the same two again.
  for (const MailReply& reply : replies)
    if (reply.token_short == token_short) list.push(reply_json(reply));
  return list;
}

}  // namespace

// Stops at the first match and answers false for an empty list. The list comes by value, so a
// caller that is done with it should move it in to save a copy.
bool any_live_member_named(std::vector<Member> members, std::string_view name) {
  return std::ranges::any_of(members, [&](const Member& m) { return is_live_named(m, name); });
}

// When several live members share the name, the first in list order is the answer.
std::optional<Member> find_live_member_named(std::vector<Member> members, std::string_view name) {
  auto it = std::ranges::find_if(members, [&](const Member& m) { return is_live_named(m, name); });
  if (it == members.end()) return std::nullopt;
  // The list is this function's own and ends with it, so the member can be moved out instead of
  // copied.
  return std::move(*it);
}

// Tests nothing but the id; any narrowing of the users, such as by state, has to happen in the
// list that is passed in.
std::optional<User> find_user_by_id(std::vector<User> users, std::string_view id) {
  auto it = std::ranges::find_if(users, [&](const User& u) { return u.id == id; });
  if (it == users.end()) return std::nullopt;
  return std::move(*it);
}

// Keeps all users with the name, not just the first, in their original order; the result is empty
// when none has it.
std::vector<User> users_named(std::vector<User> users, std::string_view name) {
  std::erase_if(users, [&](const User& u) { return u.display_name != name; });
  return users;
}

std::vector<Member> live_agent_members(std::vector<Member> members) {
  // The predicate names what goes, not what stays: a member survives only if it is both not
  // deleted and of kind Agent.
  std::erase_if(members,
                [](const Member& m) { return m.deleted || m.kind != domain::MemberKind::Agent; });
  return members;
}

json::Value member_to_json(std::vector<Member> members) {
  json::Value list = json::Value::array();
  // The reference is not const, so the moves below really take the strings out of this function's
  // own list; with a const one they would silently copy.
  for (Member& member : members) {
    if (member.deleted) continue;
    list.push(json::Value::object()
                  .set("id", std::move(member.id))
                  .set("kind", domain::to_word(member.kind))
                  .set("name", std::move(member.display_name)));
  }
  return list;
}

json::Value invites_with_replies_to_json(std::vector<TaskInvite> invites,
                                         pool::PooledConn& conn) {
  // One read before the loop serves all invitations. If it fails, value_or puts an empty list in
  // its place, so the invitations are still listed, each with an empty "replies". A reply older
  // than the ones read here is not attached even when its token matches.
  std::vector<MailReply> replies = mail_reply::list_recent(conn).value_or(std::vector<MailReply>{});
  json::Value list = json::Value::array();
  for (const TaskInvite& invite : invites)
    list.push(invite_json(invite).set("replies", replies_for(invite.token_short, replies)));
  return list;
}

// Takes replies already read by the caller, so unlike the function for invitations it needs no
// connection, and the caller decides how a failed read is handled.
json::Value join_requests_with_replies_to_json(std::vector<JoinRequest> requests,
                                               std::vector<MailReply> replies) {
  json::Value list = json::Value::array();
  for (const JoinRequest& request : requests)
    list.push(request_json(request).set("replies", replies_for(request.token_short, replies)));
  return list;
}

// Encodes the entries one for one, with no filter; which entries appear is settled by the list
// passed in.
json::Value audit_entries_to_json(std::vector<domain::AgentAuditEntry> entries) {
  json::Value list = json::Value::array();
  for (domain::AgentAuditEntry& entry : entries) {
    list.push(json::Value::object()
                  .set("id", std::move(entry.id))
                  .set("memberId", std::move(entry.member_id))
                  .set("memberName", std::move(entry.member_name))
                  .set("action", std::move(entry.action))
                  .set("target", std::move(entry.target))
                  .set("ok", entry.ok)
                  .set("note", std::move(entry.note))
                  .set("at", entry.at));
  }
  return list;
}

// Neither the start time nor anything else is tested here, so the list must already hold just the
// invitations to show.
json::Value pending_invites_to_json(std::vector<domain::PendingTaskInvite> invites) {
  json::Value list = json::Value::array();
  for (domain::PendingTaskInvite& invite : invites) {
    list.push(json::Value::object()
                  .set("id", std::move(invite.id))
                  .set("taskId", std::move(invite.task_id))
                  .set("title", std::move(invite.title))
                  .set("startAt", invite.start_at)
                  .set("allDay", invite.all_day)
                  .set("invitedBy", std::move(invite.invited_by)));
  }
  return list;
}

}  // namespace tamrisk::routes
