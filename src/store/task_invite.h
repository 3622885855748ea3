// Task invitations: one account asked to take part in one task. The token (32
// hex digits) is stored in the clear because the mail's answer links and the
// replies carry it; records only carry its first 12 characters.
//
// An invitation leaves "pending" at most once (decide); while one is pending
// for a task and account, create answers it again instead of inserting.
// Expiry is a time, not a state: nothing here filters on it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/task_invite.h"
#include "store/pool.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::task_invite {

using domain::CreatedTaskInvite;
using domain::PendingTaskInvite;
using domain::TaskInvite;
using store::Result;

inline constexpr int64_t LIFETIME_MS = 604'800'000;  // 7 days

// The first 12 characters of a token (all of it when shorter).
std::string token_short(std::string_view token);

Result<TaskInvite> read_invite_row(const sqlite::Statement& row);

Result<CreatedTaskInvite> create(pool::PooledConn& conn, std::string_view task_id,
                                 std::string_view email, std::string_view user_id,
                                 std::string_view invited_by, int64_t now);
// The status word is the caller's ("accepted", "declined", "revoked").
Result<bool> decide(pool::PooledConn& conn, std::string_view id, std::string_view status);
Result<std::optional<TaskInvite>> find_by_token(pool::PooledConn& conn, std::string_view token);
Result<std::vector<TaskInvite>> list_for_task(pool::PooledConn& conn, std::string_view task_id);
// Only when the invitation is addressed to that account.
Result<std::optional<TaskInvite>> find_for_user(pool::PooledConn& conn, std::string_view id,
                                                std::string_view user_id);
// The 20 newest pending invitations of the account, with their tasks.
Result<std::vector<PendingTaskInvite>> list_pending_for_user(pool::PooledConn& conn,
                                                             std::string_view user_id);

}  // namespace tamrisk::task_invite
