// invitations: the answers to a task invitation that change more than the
// invitation. Accepting one puts a member among the task's participants
// before the invitation becomes "accepted"; declining only decides it, which
// its callers do themselves (task_invite::decide).
//
// accept_task_invite is the one way a person's invitation is accepted: the
// answer page of an invitation link, the application's own list and a mail
// reply all come here. An agent answers its invitations through
// agent_decision, whose member is the agent's own.
//
// Both run on the write connection, inside a transaction (or a grouped
// write) of the caller's or their own as said below, and add the member
// with tasks::add_participant: a task that is missing or deleted keeps its
// participant rows as they are.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/task_invite.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::invitations {

// For an invitation the caller has just read, inside its transaction, as
// still pending: the live member named `member_name` (made when missing: in
// `colour`, or the palette's colour by the member count) joins the task's
// participants once, and the invitation becomes "accepted". Answers the
// member's id.
store::Result<std::string> accept_task_invite(pool::PooledConn& conn,
                                              const domain::TaskInvite& invite,
                                              std::string_view member_name,
                                              std::optional<std::string_view> colour = {});

// An agent's answer, in a transaction of its own: the invitation is decided,
// and an acceptance that moved it out of "pending" adds the agent's member
// `member_id`; a failure leaves both as they were. Answers the status the
// invitation has afterwards: a late or repeated answer changes nothing and
// reports the status the invitation of `user_id` stands at.
store::Result<std::string> agent_decision(pool::PooledConn& conn,
                                          const domain::TaskInvite& invite, bool accept,
                                          std::string_view member_id, std::string_view user_id);

// The name an invitee goes by: the display name of the account `user_id`, or
// the invitation's `email` when that account is gone.
store::Result<std::string> invitee_name(pool::PooledConn& conn, std::string_view user_id,
                                        std::string_view email);

}  // namespace tamrisk::invitations
