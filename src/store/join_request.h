// Join requests: an existing account asked to join the workspace. The token
// (32 hex digits, stored in the clear for the mail's links and replies) is not
// part of the record, which carries its first 12 characters; rows from before
// requests had tokens carry the empty text there.
//
// A request leaves "pending" at most once, to "accepted" or "declined"; while
// one is pending for an account, create answers it whoever asks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/join_request.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::join_request {

using domain::JoinRequest;
using domain::JoinRequestWithExpiry;
using store::Result;

inline constexpr int64_t LIFETIME_MS = 604'800'000;  // 7 days

// The request id only; its token comes from token_of.
Result<std::string> create(pool::PooledConn& conn, std::string_view email,
                           std::string_view user_id, std::string_view requested_by, int64_t now);
// Fails with "状态只能是 accepted / declined" for any other word.
Result<bool> decide(pool::PooledConn& conn, std::string_view id, std::string_view status);
// The 50 newest the requester sent, any status.
Result<std::vector<JoinRequest>> list_sent_by(pool::PooledConn& conn,
                                              std::string_view requested_by);
Result<std::vector<JoinRequest>> list_pending_for_user(pool::PooledConn& conn,
                                                       std::string_view user_id);
Result<std::optional<JoinRequestWithExpiry>> find_by_token(pool::PooledConn& conn,
                                                           std::string_view token);
Result<std::optional<JoinRequest>> find_by_id(pool::PooledConn& conn, std::string_view id);
// None when there is no such request or it has no token.
Result<std::optional<std::string>> token_of(pool::PooledConn& conn, std::string_view id);

}  // namespace tamrisk::join_request
