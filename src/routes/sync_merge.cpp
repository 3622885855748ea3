/*
 * Applies sync packs to the local store and reports what changed. PackMerge::begin reads the
 * stamps of the stored tasks (updated_at and deleted, by id) once; each merge then decides from
 * that map and updates it as it writes, so packs merged through one PackMerge see each other's
 * results without reading the stamps again. Within a pack the order is members, tasks, tombstones.
 * For a live task the later updated_at wins, and a deletion on either side wins over an edit. No
 * transaction is begun here: an error returns with earlier writes already made, so undoing them is
 * the caller's part.
 */
#include "routes/sync_merge.h"

#include "store/members.h"
#include "store/sqlite.h"
#include "store/sync.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

using error::ApiError;
using error::ApiResult;

ApiError store_failure(const store::StoreError& e) { return error::from_store_error(e); }

// Takes just the fields named here from the pack. Participants are not part of the patch;
// merge_task replaces them in a separate call. The local meeting and place are left as they are,
// in line with the insert path, which drops the pack's.
domain::TaskPatch overwrite_patch(const domain::Task& incoming) {
  domain::TaskPatch patch;
  patch.title = incoming.title;
  patch.note = incoming.note;
  // A null start, end, assignee or colour in the pack keeps the local value:
  // the partial update has no way to say "clear" for them.
  patch.start_at = incoming.start_at;
  patch.end_at = incoming.end_at;
  patch.all_day = incoming.all_day;
  patch.status = incoming.status;
  patch.kind = incoming.kind;
  patch.assignee_id = incoming.assignee_id;
  patch.color = incoming.color;
  return patch;
}

// The store stamps a patched row with the local clock. The pack's updatedAt
// is put back, or a second, newer copy of the same task later in this pull
// would look older than the merge and be skipped, and a stale copy from
// another device could beat a real edit made here after the merge.
store::Status keep_incoming_updated_at(pool::PooledConn& conn, const domain::Task& incoming) {
  auto statement =
      sqlite::Statement::prepare(conn.conn(), "UPDATE task SET updated_at = ?1 WHERE id = ?2");
  if (!statement) return std::unexpected(std::move(statement.error()));
  if (auto bound = statement->bind_all(incoming.updated_at, incoming.id); !bound) return bound;
  auto ran = statement->run();
  if (!ran) return std::unexpected(std::move(ran.error()));
  return {};
}

// Adds members that are missing here and leaves known ones untouched, so a pack never renames or
// recolours a local member. An id listed twice is inserted once, since the second lookup finds the
// first row.
ApiResult<void> merge_members(pool::PooledConn& conn, const std::vector<domain::Member>& members) {
  for (const domain::Member& incoming : members) {
    auto known = members::get(conn, incoming.id);
    if (!known) return std::unexpected(store_failure(known.error()));
    if (*known) continue;
    domain::Member fresh = incoming;
    // A member deleted on the sending side still arrives live: its tasks
    // may name it, and deleting is a local decision.
    fresh.deleted = false;
    if (auto inserted = members::insert(conn, fresh); !inserted)
      return std::unexpected(store_failure(inserted.error()));
  }
  return {};
}

// Ends in one of three ways, each counted in `stats`: skipped, inserted or updated. The stamp map
// must follow each write, because later tasks, tombstones and packs are judged by it and not by
// the rows.
ApiResult<void> merge_task(pool::PooledConn& conn, sync::TaskStamps& stamps,
                           const domain::Task& incoming, MergeStats& stats) {
  auto known = stamps.find(incoming.id);
  // A local deletion beats the incoming copy whatever its updated_at, so an edit made elsewhere
  // does not bring the task back.
  if (known != stamps.end() && known->second.deleted) {
    ++stats.skipped;
    return {};
  }
  if (known == stamps.end()) {
    domain::Task fresh = incoming;
    // The new row is stored without meeting or place, even when the pack carries them.
    fresh.meeting_no.reset();
    fresh.meeting_url.reset();
    fresh.place.reset();
    fresh.lng.reset();
    fresh.lat.reset();
    fresh.place_fuzzy = false;
    if (auto inserted = tasks::insert(conn, fresh); !inserted)
      return std::unexpected(store_failure(inserted.error()));
    // A new row has no participants to clear, so an empty list needs no call. The update path
    // below calls even with an empty list, which is how removed participants disappear.
    if (!incoming.participants.empty()) {
      if (auto set = tasks::replace_participants(conn, incoming.id, incoming.participants); !set)
        return std::unexpected(store_failure(set.error()));
    }
    // Without this stamp a second copy of the same id would be inserted again instead of compared,
    // and a tombstone for it would be passed over as unknown.
    stamps.emplace(incoming.id, sync::TaskStamp{incoming.updated_at, false});
    ++stats.inserted;
    return {};
  }
  const int64_t local_updated_at = known->second.updated_at;
  // A tie keeps the local row: with 1000 stored, an incoming 1000 is skipped and 1001 overwrites.
  // Merging the same pack twice therefore changes no task the second time.
  if (incoming.updated_at <= local_updated_at) {
    ++stats.skipped;
    return {};
  }
  auto patched = tasks::patch_opt(conn, incoming.id, overwrite_patch(incoming));
  if (!patched) return std::unexpected(store_failure(patched.error()));
  if (auto set = tasks::replace_participants(conn, incoming.id, incoming.participants); !set)
    return std::unexpected(store_failure(set.error()));
  // Must come after the patch, which stamps the row with the local clock and would undo this.
  if (auto kept = keep_incoming_updated_at(conn, incoming); !kept)
    return std::unexpected(store_failure(kept.error()));
  known->second.updated_at = incoming.updated_at;
  // Each overwrite is reported, whether or not the task was edited here since the last sync. The
  // local time was copied out before the stamp changed, so the entry shows the value that lost.
  stats.conflicts.push_back(
      {incoming.id, incoming.title, local_updated_at, incoming.updated_at});
  ++stats.updated;
  return {};
}

// Compares no times: a tombstone deletes the local task even if it was edited later. A task that
// is both listed and buried in one pack is inserted first and then deleted, and counts in both
// figures.
ApiResult<void> merge_tombstones(pool::PooledConn& conn, sync::TaskStamps& stamps,
                                 const std::vector<domain::Tombstone>& tombstones,
                                 MergeStats& stats) {
  for (const domain::Tombstone& tombstone : tombstones) {
    // An id unknown here or deleted already changes nothing.
    auto known = stamps.find(tombstone.id);
    if (known == stamps.end() || known->second.deleted) continue;
    auto changed = tasks::soft_delete(conn, tombstone.id);
    if (!changed) return std::unexpected(store_failure(changed.error()));
    // Marked even when the store reports no change, so later copies of the task are skipped; the
    // count rises only for a row that did change.
    known->second.deleted = true;
    if (*changed) ++stats.deleted;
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

// Keys are set in alphabetical order, here and in conflicts_value; put a new one at its sorted
// place.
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

// Task writes that bypass this object after the stamps are read stay unknown to it and can lead to
// wrong decisions.
ApiResult<PackMerge> PackMerge::begin(pool::PooledConn& conn) {
  auto stamps = sync::task_stamps(conn.conn());
  if (!stamps) return std::unexpected(store_failure(stamps.error()));
  return PackMerge(conn, std::move(*stamps));
}

ApiResult<MergeStats> PackMerge::merge(const api::SyncPack& pack) {
  MergeStats stats;
  if (auto members = merge_members(conn_, pack.members); !members)
    return std::unexpected(members.error());
  for (const domain::Task& task : pack.tasks)
    if (auto merged = merge_task(conn_, stamps_, task, stats); !merged)
      return std::unexpected(merged.error());
  if (auto buried = merge_tombstones(conn_, stamps_, pack.deleted, stats); !buried)
    return std::unexpected(buried.error());
  return stats;
}

// For a single pack. It reads the stamps anew on each call, so several packs are better merged
// through one PackMerge.
ApiResult<MergeStats> merge_sync_pack(pool::PooledConn& conn, const api::SyncPack& pack) {
  auto merge = PackMerge::begin(conn);
  if (!merge) return std::unexpected(merge.error());
  return merge->merge(pack);
}

}  // namespace tamrisk::routes
