// Finders over lists the API handlers have just read, and the JSON arrays of
// members, task invitations and join requests, the invitations and requests
// each with the mail replies that answer them (same non-empty token_short).
//
// Name comparisons are exact: byte-equal, case-sensitive, no trimming. None of
// these fails; each takes its list by value and consumes it. JSON objects keep
// their keys in ascending byte order (json::Value).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "domain/account.h"
#include "domain/agent.h"
#include "domain/join_request.h"
#include "domain/mail_reply.h"
#include "domain/member.h"
#include "domain/task_invite.h"
#include "json/value.h"
#include "store/pool.h"

namespace tamrisk::routes {

using domain::JoinRequest;
using domain::MailReply;
using domain::Member;
using domain::TaskInvite;
using domain::User;

bool any_live_member_named(std::vector<Member> members, std::string_view name);
std::optional<Member> find_live_member_named(std::vector<Member> members, std::string_view name);
std::optional<User> find_user_by_id(std::vector<User> users, std::string_view id);
std::vector<User> users_named(std::vector<User> users, std::string_view name);
std::vector<Member> live_agent_members(std::vector<Member> members);

// [{"id", "kind", "name"}] for each live member.
json::Value member_to_json(std::vector<Member> members);
// Reads the 200 newest replies on the connection; a failed read attaches none.
json::Value invites_with_replies_to_json(std::vector<TaskInvite> invites, pool::PooledConn& conn);
json::Value join_requests_with_replies_to_json(std::vector<JoinRequest> requests,
                                               std::vector<MailReply> replies);

// The JSON objects of the agent audit listing and of the invitee's pending
// task invitations.
json::Value audit_entries_to_json(std::vector<domain::AgentAuditEntry> entries);
json::Value pending_invites_to_json(std::vector<domain::PendingTaskInvite> invites);

}  // namespace tamrisk::routes
