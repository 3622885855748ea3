#include "services/sync_merge.h"

#include <array>

#include "services/task_rules.h"
#include "store/members.h"
#include "store/sync.h"
#include "store/tasks.h"

namespace tamrisk::sync_merge {

namespace {

using error::ApiError;
using error::ApiResult;

// The fields a newer copy from a pack overwrites. A null start, end, assignee
// or colour in the pack keeps the local value: the partial update has no way
// to say "clear" for them. Participants are replaced on their own.
constexpr std::array<std::string_view, 9> kOverwrittenFields = {
    "title", "note", "startAt", "endAt", "allDay", "status", "kind", "assigneeId", "color"};

ApiResult<void> merge_members(pool::PooledConn& conn, const std::vector<domain::Member>& members) {
  for (const domain::Member& incoming : members) {
    if (TRY(members::get(conn, incoming.id))) continue;
    domain::Member fresh = incoming;
    // A member deleted on the sending side still arrives live: its tasks
    // may name it, and deleting is a local decision.
    fresh.deleted = false;
    TRY(members::insert(conn, fresh));
  }
  return {};
}

// True, and counted as skipped, when the stored copy of the task the pack
// holds at `updated_at` stays as it is: it is deleted here, or at least as
// new. Asked before the task is decoded or copied.
bool keeps_stored(const sync::TaskStamps& stamps, std::string_view id, int64_t updated_at,
                  MergeStats& stats) {
  auto known = stamps.find(id);
  const bool kept =
      known != stamps.end() && (known->second.deleted || updated_at <= known->second.updated_at);
  if (kept) ++stats.skipped;
  return kept;
}

}  // namespace

// A task the stored copies do not keep (keeps_stored), taken by value: one
// decoded for the merge alone is moved in. A new task waits among the
// pending ones; any other change writes them first, since it may touch one.
ApiResult<void> PackMerge::merge_task(domain::Task incoming, MergeStats& stats) {
  auto known = stamps_.find(incoming.id);
  if (known == stamps_.end()) {
    tasks::drop_meeting_and_place(incoming);
    stamps_.emplace(incoming.id, sync::TaskStamp{incoming.updated_at, false});
    ++stats.inserted;
    pending_.push_back(std::move(incoming));
    if (pending_.size() == tasks::kInsertBatch) TRY(insert_pending());
    return {};
  }
  TRY(insert_pending());
  const int64_t local_updated_at = known->second.updated_at;
  TRY(tasks::patch_opt(conn_, incoming.id, task_rules::patch_from(incoming, kOverwrittenFields)));
  TRY(tasks::replace_participants(conn_, incoming.id, incoming.participants));
  // The patch stamped the row with the local clock. The pack's updatedAt
  // is put back, or a second, newer copy of the same task later in this pull
  // would look older than the merge and be skipped, and a stale copy from
  // another device could beat a real edit made here after the merge.
  TRY(tasks::set_updated_at(conn_, incoming.id, incoming.updated_at));
  known->second.updated_at = incoming.updated_at;
  stats.conflicts.push_back(
      {incoming.id, incoming.title, local_updated_at, incoming.updated_at});
  ++stats.updated;
  return {};
}

ApiResult<void> PackMerge::insert_pending() {
  if (pending_.empty()) return {};
  TRY(tasks::insert_all(conn_, pending_));
  for (const domain::Task& task : pending_)
    if (!task.participants.empty())
      TRY(tasks::replace_participants(conn_, task.id, task.participants));
  pending_.clear();
  return {};
}

// A task the stored stamps keep is counted without being decoded.
ApiResult<void> PackMerge::merge_task_ref(const api::PackTaskRef& ref, MergeStats& stats) {
  if (keeps_stored(stamps_, ref.id, ref.updated_at, stats)) return {};
  auto incoming = sync_pack::task_of(ref);
  if (!incoming) return std::unexpected(ApiError::internal(incoming.error().text()));
  return merge_task(std::move(*incoming), stats);
}

namespace {

ApiResult<void> merge_tombstones(pool::PooledConn& conn, sync::TaskStamps& stamps,
                                 const std::vector<domain::Tombstone>& tombstones,
                                 MergeStats& stats) {
  for (const domain::Tombstone& tombstone : tombstones) {
    // An id unknown here or deleted already changes nothing.
    auto known = stamps.find(tombstone.id);
    if (known == stamps.end() || known->second.deleted) continue;
    const bool changed = TRY(tasks::soft_delete(conn, tombstone.id));
    known->second.deleted = true;
    if (changed) ++stats.deleted;
  }
  return {};
}

}  // namespace

void MergeStats::add(const MergeStats& other) {
  inserted += other.inserted;
  updated += other.updated;
  deleted += other.deleted;
  skipped += other.skipped;
  conflicts.insert(conflicts.end(), other.conflicts.begin(), other.conflicts.end());
}

json::Value conflicts_value(const std::vector<MergeConflict>& conflicts) {
  json::Value list = json::Value::array();
  for (const MergeConflict& c : conflicts) {
    json::Value entry = json::Value::object();
    entry.set("id", c.id);
    entry.set("incomingUpdatedAt", c.incoming_updated_at);
    entry.set("localUpdatedAt", c.local_updated_at);
    entry.set("title", c.title);
    list.push(std::move(entry));
  }
  return list;
}

json::Value merge_stats_value(const MergeStats& stats) {
  json::Value out = json::Value::object();
  out.set("conflicts", conflicts_value(stats.conflicts));
  out.set("deleted", stats.deleted);
  out.set("inserted", stats.inserted);
  out.set("note", kMergeNote);
  out.set("skipped", stats.skipped);
  out.set("updated", stats.updated);
  return out;
}

ApiResult<PackMerge> PackMerge::begin(pool::PooledConn& conn) {
  return PackMerge(conn, TRY(sync::task_stamps(conn.conn())));
}

ApiResult<MergeStats> PackMerge::merge(const api::SyncPack& pack) {
  MergeStats stats;
  TRY(merge_members(conn_, pack.members));
  for (const domain::Task& task : pack.tasks)
    if (!keeps_stored(stamps_, task.id, task.updated_at, stats)) TRY(merge_task(task, stats));
  TRY(insert_pending());
  TRY(merge_tombstones(conn_, stamps_, pack.deleted, stats));
  return stats;
}

ApiResult<MergeStats> PackMerge::merge(const api::OpenedPack& pack) {
  MergeStats stats;
  TRY(merge_members(conn_, pack.members));
  for (const api::PackTaskRef& ref : pack.tasks.refs) TRY(merge_task_ref(ref, stats));
  TRY(insert_pending());
  TRY(merge_tombstones(conn_, stamps_, pack.deleted, stats));
  return stats;
}

}  // namespace tamrisk::sync_merge

namespace tamrisk::routes {

error::ApiResult<sync_merge::MergeStats> merge_sync_pack(pool::PooledConn& conn,
                                                         const api::SyncPack& pack) {
  sync_merge::PackMerge merge = TRY(sync_merge::PackMerge::begin(conn));
  return merge.merge(pack);
}

}  // namespace tamrisk::routes
