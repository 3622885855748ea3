// Replies to invitation mails: reading the receipt code ("回执编号
// [tamrisk:<code>]") back out of a reply, judging from the reply's own words
// (its quoted earlier mail removed) whether the sender accepts or declines,
// storing every reply in mail_reply, and deciding the invitation the code
// names when the intent is clear.
//
// Parsing never fails and touches nothing. record_reply and apply_reply
// borrow connections from the store (reads from the read pool, writes on the
// one write connection) and fail with the store's error; apply_reply holds
// the write connection from its read of the invitation to the decision, and
// there is no enclosing transaction: steps done before a failure stay done.
// Only a "pending" invitation is ever changed; its expiry is not looked at.
// Any thread may call any of these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/inbox/mime.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::inbox {

using store::Result;

inline constexpr std::string_view kAccept = "accept";
inline constexpr std::string_view kDecline = "decline";
inline constexpr std::string_view kNoIntent = "none";

// Kept texts of a reply are cut to this many characters.
inline constexpr size_t kKeptReplyChars = 1200;

struct ParsedReply {
  // At least 8 ASCII hex digits, letter case as written.
  std::optional<std::string> token;
  std::string intent;  // kAccept, kDecline or kNoIntent

  bool operator==(const ParsedReply&) const = default;
};

// The value of the first header named `name` (ASCII case ignored), or "".
std::string header_value(const std::vector<MailHeader>& headers, std::string_view name);

// The code of the first "[tamrisk:" marker only; later markers are not tried.
std::optional<std::string> reply_token(std::string_view text);
// The reply without the quoted earlier mail: every line from the first quote
// or attribution line on is dropped; the rest is trimmed and cut to
// kKeptReplyChars characters.
std::string strip_quoted(std::string_view body);
// Tests against the fixed word lists, case as written: Chinese words as
// substrings, Latin ones as whole words; no other normalisation.
std::string_view reply_intent(std::string_view text);
// The code from the body, else from the subject; the intent from the
// stripped body alone.
ParsedReply parse_reply(std::string_view subject, std::string_view body);

// Stores the reply (token and kind of the first invitation the code is a
// prefix of, else "" and "unknown"); answers the new row's id when the code
// named an invitation, nothing when it did not.
Result<std::optional<std::string>> record_reply(const pool::Store& store,
                                                const std::optional<std::string>& code,
                                                std::string_view from_email, std::string_view subject,
                                                std::string_view body, int64_t received_at);

// Accepts or declines the invitation that `token` is a prefix of; answers a
// sentence for the log or the caller.
Result<std::string> apply_reply(const pool::Store& store, std::string_view token, bool accept);

// The invitee's member: the first live one of exactly that name, else a new
// one (members::find_or_create_named).
Result<std::string> member_for_name(pool::PooledConn& conn, std::string_view name);

}  // namespace tamrisk::inbox
