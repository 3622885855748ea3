// Login sessions: a bearer token tied to one account until a fixed expiry.
// Only sha256_hex of the plain token is stored; the plain token is answered
// once, by create_session. A session is valid while now < expires_at.
//
// session_user resolves and, on a writable connection, removes an expired row
// (on a read connection that removal silently does nothing). lookup_session is
// the read-only form for callers that want to remove the expired row
// themselves on the write connection: it tells valid / expired / none and
// gives the stored hash.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/account.h"
#include "domain/session.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::auth {

using domain::SessionLookup;
using domain::SessionState;
using domain::User;
using store::Result;

// The plain token (64 hex digits); the routes pass a lifetime of 30 days.
Result<std::string> create_session(pool::PooledConn& conn, std::string_view user_id, int64_t now,
                                   int64_t lifetime_ms);
Result<std::optional<User>> session_user(pool::PooledConn& conn, std::string_view token,
                                         int64_t now);
// Never writes. The presented token is hashed unchanged.
Result<SessionLookup> lookup_session(pool::PooledConn& conn, std::string_view token, int64_t now);
// The same, given the token's stored form (files::sha256_hex of it).
Result<SessionLookup> lookup_session_by_hash(pool::PooledConn& conn, std::string token_hash,
                                             int64_t now);
Result<bool> delete_session(pool::PooledConn& conn, std::string_view token);
Result<int64_t> delete_session_by_hash(pool::PooledConn& conn, std::string_view token_hash);
Result<int64_t> delete_user_sessions(pool::PooledConn& conn, std::string_view user_id);

}  // namespace tamrisk::auth
