// MailReply: one stored reply to an invitation mail. `token` is the full token
// of the invitation it answers (empty when it matched none) and stays on the
// server side; the JSON form carries only `token_short`.
//
// InvitationToken: a full invitation token and the table it came from
// ("task" or "join"), the answer of the receipt-code look-up.
#pragma once

#include <cstdint>
#include <string>

namespace tamrisk::domain {

struct MailReply {
  std::string id;
  std::string token;
  std::string token_short;
  std::string kind;  // "task", "join" or "unknown"
  std::string from_email;
  std::string subject;
  std::string body;
  int64_t received_at = 0;
  std::string action;  // "accept", "decline" or "none"

  bool operator==(const MailReply&) const = default;
};

struct InvitationToken {
  std::string token;
  std::string kind;

  bool operator==(const InvitationToken&) const = default;
};

}  // namespace tamrisk::domain
