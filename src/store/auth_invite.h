// Workspace invites and recovery codes.
//
// An invite code is stored in plain text and is good once: consume_invite
// checks and takes it in one conditional statement, so of two sign-ups racing
// for one code exactly one succeeds. An invite can be taken while
// expires_at > now (or it has none).
//
// A recovery code (XXXX-XXXX-XXXX-XXXX-XXXX, 80 random bits) is shown once and
// stored only as the SHA-256 hex of its normalised text; compare a presented
// code with recovery_code_matches, which takes constant time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/invite.h"
#include "store/pool.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::auth {

using domain::Invite;
using store::Result;
using store::Status;

inline constexpr std::string_view INVITE_COLUMNS =
    "code, email, note, created_at, expires_at, used_by, used_at";

Result<Invite> read_invite_row(const sqlite::Statement& row);

// The e-mail, when given, is trimmed and stored even when empty. The routes
// pass a lifetime of 7 days.
Result<Invite> insert_invite(pool::PooledConn& conn, std::optional<std::string_view> email,
                             std::string_view note, std::string_view created_by, int64_t now,
                             std::optional<int64_t> lifetime_ms);
Result<std::optional<Invite>> invite_by_code(pool::PooledConn& conn, std::string_view code);
// The 100 newest, used and expired ones included.
Result<std::vector<Invite>> select_invites(pool::PooledConn& conn);
// A used invite is never deleted.
Result<bool> delete_unused_invite(pool::PooledConn& conn, std::string_view code);
// False alike for an unknown, used or expired code.
Result<bool> consume_invite(pool::PooledConn& conn, std::string_view code,
                            std::string_view user_id, int64_t now);

std::string generate_recovery_code();
// Keeps ASCII letters and digits, upper-cased, and hashes them.
std::string hash_recovery_code(std::string_view code);
// Whether a presented code hashes to the stored hash; constant time.
bool recovery_code_matches(std::string_view stored_hash, std::string_view presented_code);
Status set_recovery_hash(pool::PooledConn& conn, std::string_view user_id,
                         std::optional<std::string_view> hash);
Result<std::optional<std::string>> recovery_hash_by_email(pool::PooledConn& conn,
                                                          std::string_view email);

}  // namespace tamrisk::auth
