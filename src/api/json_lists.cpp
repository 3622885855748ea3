/*
 * Builds the JSON arrays the API answers from lists of domain records. Invitations and join
 * requests go through json_forms and then gain a "replies" array, matched by tokenShort; the other
 * listings are put together key by key. Lists taken by value are consumed where their strings are
 * moved into the answer.
 */
#include "api/json_lists.h"

#include <string_view>

#include "api/json_forms.h"
#include "store/mail_reply.h"

namespace tamrisk::api {

using domain::JoinRequest;
using domain::MailReply;
using domain::Member;
using domain::TaskInvite;

namespace {

// Replies stored without a token (matched no invitation) and requests from
// before requests had tokens both carry the empty tokenShort; pairing those
// would show unrelated mail, so the empty text matches nothing.
json::Value replies_for(std::string_view token_short, const std::vector<MailReply>& replies) {
  // Starting from an explicit array makes a record without replies answer "replies": [] and not
  // lack the key.
  json::Value list = json::Value::array();
  if (token_short.empty()) return list;
  // The whole list is scanned for each record and nothing is taken out of it, so replies keep
  // their order and one reply can appear under several records that share its tokenShort.
  for (const MailReply& reply : replies)
    if (reply.token_short == token_short) list.push(json_forms::ser_mail_reply(reply));
  return list;
}

}  // namespace

json::Value member_to_json(std::vector<Member> members) {
  json::Value list = json::Value::array();
  for (Member& member : members) {
    // This test comes before the moves below, so a deleted member adds nothing to the list.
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
  // Read once, before the loop, so every invitation is matched against the same replies. A failed
  // read becomes an empty list, which the caller cannot tell from having no replies.
  std::vector<MailReply> replies = mail_reply::list_recent(conn).value_or(std::vector<MailReply>{});
  json::Value list = json::Value::array();
  for (const TaskInvite& invite : invites)
    list.push(json_forms::ser_task_invite(invite).set("replies",
                                                      replies_for(invite.token_short, replies)));
  return list;
}

// Unlike the invitations above, the replies come from the caller, so this does no reading of its
// own.
json::Value join_requests_with_replies_to_json(std::vector<JoinRequest> requests,
                                               std::vector<MailReply> replies) {
  json::Value list = json::Value::array();
  for (const JoinRequest& request : requests)
    list.push(json_forms::ser_join_request(request).set(
        "replies", replies_for(request.token_short, replies)));
  return list;
}

json::Value audit_entries_to_json(std::vector<domain::AgentAuditEntry> entries) {
  json::Value list = json::Value::array();
  // The loop variable is a non-const reference so that the strings can be moved out; after its
  // turn an entry must not be read again.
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

}  // namespace tamrisk::api
