// The merge of one change pack into the local store, under the rule the
// program states in its answer: the newer side of the same id wins, a task
// deleted here never comes back, and tombstones in the pack are applied.
//
// A pack is a full snapshot of its sender, not a list of changes; the merge
// decides per task which side is newer by updatedAt alone. It runs inside a
// transaction its caller has begun on the write connection and neither
// commits nor rolls back: on any error the caller rolls the whole pull or
// import back, so a merge is all or nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "api/sync_pack.h"
#include "json/value.h"
#include "server/api_error.h"
#include "store/pool.h"
#include "store/sync.h"
#include "store/tasks.h"

namespace tamrisk::sync_merge {

inline constexpr std::string_view kMergeNote =
    "同一 id 谁新谁赢；本地已删的不复活，包里带来的墓碑会照样应用";

// One local task a pack overwrote.
struct MergeConflict {
  std::string id;
  std::string title;              // the pack's
  int64_t local_updated_at = 0;   // before the overwrite
  int64_t incoming_updated_at = 0;
};

struct MergeStats {
  int64_t inserted = 0;
  int64_t updated = 0;
  int64_t deleted = 0;
  int64_t skipped = 0;
  std::vector<MergeConflict> conflicts;  // one per update, in pack order

  // Adds another merge's counters and conflicts after this one's.
  void add(const MergeStats& other);
};

json::Value conflicts_value(const std::vector<MergeConflict>& conflicts);
// The import's answer: the counters, the conflicts and the note, keys sorted.
json::Value merge_stats_value(const MergeStats& stats);

// Merges packs one after another in the caller's transaction. The local
// tasks' stamps (updatedAt, deleted) are read once when the merge begins and
// kept current as the packs change rows, so a task a pack leaves as it is
// costs no statement, and a later pack sees what an earlier one wrote.
// New tasks are inserted several to a statement (tasks::insert_all), all of
// a pack's before merge answers. A pack's tasks still in its text are
// decoded, and the new ones' rows made, a stretch ahead on a thread of
// their own while the writer merges the stretch before (see merge).
// Lives no longer than the transaction.
class PackMerge {
 public:
  // The tasks of a pack in its text prepared beside the writer at a time.
  static constexpr size_t kPreparedStretch = 4 * tasks::kInsertBatch;

  static error::ApiResult<PackMerge> begin(pool::PooledConn& conn);
  error::ApiResult<MergeStats> merge(const api::SyncPack& pack);
  // The same merge of a pack whose tasks are still in its text: only the
  // tasks it takes are decoded.
  error::ApiResult<MergeStats> merge(const api::OpenedPack& pack);

 private:
  PackMerge(pool::PooledConn& conn, sync::TaskStamps stamps)
      : conn_(conn), stamps_(std::move(stamps)) {}
  error::ApiResult<void> merge_task(tasks::NewRow incoming, bool row_made, MergeStats& stats);
  error::ApiResult<void> insert_pending();

  pool::PooledConn& conn_;
  sync::TaskStamps stamps_;
  std::vector<tasks::NewRow> pending_;  // new tasks, stamped but not yet written
};

}  // namespace tamrisk::sync_merge

namespace tamrisk::routes {

// One pack's merge of its own (a PackMerge begun for it alone).
error::ApiResult<sync_merge::MergeStats> merge_sync_pack(pool::PooledConn& conn,
                                                         const api::SyncPack& pack);

}  // namespace tamrisk::routes
