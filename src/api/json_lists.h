// The JSON arrays of members, task invitations and join requests that the
// API answers, the invitations and requests each with the mail replies that
// answer them (same non-empty tokenShort), and the agent audit and pending
// invitation listings. None of these fails; JSON objects keep their keys in
// ascending byte order (json::Value).
#pragma once

#include <vector>

#include "domain/agent.h"
#include "domain/join_request.h"
#include "domain/mail_reply.h"
#include "domain/member.h"
#include "domain/task_invite.h"
#include "json/value.h"
#include "store/pool.h"

namespace tamrisk::api {

// [{"id", "kind", "name"}] for each live member.
json::Value member_to_json(std::vector<domain::Member> members);
// Reads the 200 newest replies on the connection; a failed read attaches none.
json::Value invites_with_replies_to_json(std::vector<domain::TaskInvite> invites,
                                         pool::PooledConn& conn);
json::Value join_requests_with_replies_to_json(std::vector<domain::JoinRequest> requests,
                                               std::vector<domain::MailReply> replies);

json::Value audit_entries_to_json(std::vector<domain::AgentAuditEntry> entries);
json::Value pending_invites_to_json(std::vector<domain::PendingTaskInvite> invites);

}  // namespace tamrisk::api
