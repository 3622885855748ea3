// JoinRequest: a request to an existing account to join the workspace. It
// holds neither the full token nor the expiry; `token_short` is the empty text
// for rows stored before requests had a token.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrisk::domain {

struct JoinRequest {
  std::string id;
  std::string email;
  std::string user_id;
  std::string requested_by;
  std::string requested_by_name;
  int64_t created_at = 0;
  std::string status;  // "pending", "accepted" or "declined"
  std::string token_short;

  bool operator==(const JoinRequest&) const = default;
};

// The answer of join_request::find_by_token: the request and its expiry
// (absent when the row has none).
struct JoinRequestWithExpiry {
  JoinRequest request;
  std::optional<int64_t> expires_at;
};

}  // namespace tamrisk::domain
