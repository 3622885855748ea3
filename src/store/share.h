// Share links (read-only access to one task or the whole calendar, without an
// account) and their event log.
//
// A link is live while it is unrevoked and now <= expires_at (or it has none):
// still live at the very millisecond of its expiry. Operations that need "now"
// read the store clock themselves. Logging a "view" prunes events older than
// 90 days; a failure of that prune is dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/share.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::share {

using domain::ShareEvent;
using domain::ShareToken;
using store::Result;
using store::Status;

// The lifetime, when given, is clamped to 1..3650 days.
Result<ShareToken> create_token(pool::PooledConn& conn, std::string_view scope,
                                std::optional<std::string_view> task_id,
                                std::optional<int64_t> lifetime_days);
Result<bool> revoke_token(pool::PooledConn& conn, std::string_view id);
Result<std::optional<ShareToken>> find_by_token(pool::PooledConn& conn, std::string_view token);
// Every link, revoked and expired ones included, newest first.
Result<std::vector<ShareToken>> list_tokens(pool::PooledConn& conn);
// The newest events; the count is clamped to 1..200.
Result<std::vector<ShareEvent>> list_events(pool::PooledConn& conn, int64_t count);
Status log_event(pool::PooledConn& conn, std::string_view share_id, std::string_view action,
                 std::optional<std::string_view> actor_id, std::string_view note);

}  // namespace tamrisk::share
