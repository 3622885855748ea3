// The agent audit log: one row per action an agent took through the agent API.
// The log bounds itself: the first successful insert of the process and then
// every 200th prune rows older than 90 days and keep at most the 50000 newest.
//
// AUDIT_INSERTS counts successful inserts since the process started (it is
// never stored); one atomic fetch-and-add per insert decides which insert
// prunes, so exactly one in every 200 does, whatever the threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string_view>
#include <vector>

#include "domain/agent.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::agent {

using domain::AgentAuditEntry;
using store::Result;
using store::Status;

// The successful audit inserts since the process started, which space the pruning.
extern std::atomic<uint64_t> AUDIT_INSERTS;

// A failed prune after a stored row is answered as this call's failure.
Status audit(pool::PooledConn& conn, std::string_view token_id, std::string_view member_id,
             std::string_view action, std::string_view target, bool ok, std::string_view note,
             int64_t at);
Status prune_audit(pool::PooledConn& conn, int64_t now);
// Newest first; a member without a row shows as "（已删除的 agent）".
Result<std::vector<AgentAuditEntry>> list_audit(pool::PooledConn& conn, int64_t count);

}  // namespace tamrisk::agent
