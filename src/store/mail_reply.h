// Stored replies to invitation mails, and the look-up of an invitation by the
// receipt code (the first characters of its token) that a reply quotes.
//
// find_tokens_by_prefix searches task invitations, then join requests, whatever
// their status or expiry, ASCII case ignored. A prefix that is not one or more
// ASCII hex digits finds nothing: tokens are hex, and an empty text or a LIKE
// wildcard must never match every invitation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/mail_reply.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::mail_reply {

using domain::InvitationToken;
using domain::MailReply;
using store::Result;

Result<std::vector<InvitationToken>> find_tokens_by_prefix(pool::PooledConn& conn,
                                                           std::string_view prefix);
// Answers the new reply id.
Result<std::string> insert(pool::PooledConn& conn, std::string_view token, std::string_view kind,
                           std::string_view from_email, std::string_view subject,
                           std::string_view body, std::string_view raw_body, int64_t received_at,
                           std::string_view action, int64_t created_at);
// The 200 newest by received_at.
Result<std::vector<MailReply>> list_recent(pool::PooledConn& conn);

}  // namespace tamrisk::mail_reply
