// session: the discussion notes of a task, oldest first. The store checks
// nothing (the routes decide who may write and how long a note may be), and a
// note outlives its task: task_id references nothing.
#pragma once

#include <string_view>
#include <vector>

#include "domain/task_session.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::session {

using domain::TaskSession;
using pool::PooledConn;
using store::Result;

// Ordered by created_at, then id.
Result<std::vector<TaskSession>> list_for_task(PooledConn& conn, std::string_view task_id);
// The note as written (not read back), with a new id and the current time.
Result<TaskSession> insert(PooledConn& conn, std::string_view task_id,
                           std::string_view author_kind, std::string_view author_name,
                           std::string_view body);

}  // namespace tamrisk::session
