#include "services/sync_merge.h"

#include <array>
#include <exception>
#include <thread>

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
// decoded for the merge alone is moved in, its row made already when
// `row_made`. A new task waits among the pending ones; any other change
// writes them first, since it may touch one.
ApiResult<void> PackMerge::merge_task(tasks::NewRow incoming, bool row_made, MergeStats& stats) {
  const domain::Task& task = incoming.task;
  auto known = stamps_.find(task.id);
  if (known == stamps_.end()) {
    stamps_.emplace(task.id, sync::TaskStamp{task.updated_at, false});
    ++stats.inserted;
    if (row_made) {
      pending_.push_back(std::move(incoming));
    } else {
      tasks::drop_meeting_and_place(incoming.task);
      pending_.push_back(tasks::new_row(std::move(incoming.task)));
    }
    if (pending_.size() == tasks::kInsertBatch) TRY(insert_pending());
    return {};
  }
  TRY(insert_pending());
  const int64_t local_updated_at = known->second.updated_at;
  TRY(tasks::patch_opt(conn_, task.id, task_rules::patch_from(task, kOverwrittenFields)));
  TRY(tasks::replace_participants(conn_, task.id, task.participants));
  // The patch stamped the row with the local clock. The pack's updatedAt
  // is put back, or a second, newer copy of the same task later in this pull
  // would look older than the merge and be skipped, and a stale copy from
  // another device could beat a real edit made here after the merge.
  TRY(tasks::set_updated_at(conn_, task.id, task.updated_at));
  known->second.updated_at = task.updated_at;
  stats.conflicts.push_back({task.id, task.title, local_updated_at, task.updated_at});
  ++stats.updated;
  return {};
}

ApiResult<void> PackMerge::insert_pending() {
  if (pending_.empty()) return {};
  TRY(tasks::insert_all(conn_, pending_));
  pending_.clear();
  return {};
}

namespace {

// The tasks of a pack merged one after another by the writer, prepared a
// stretch at a time on a thread beside it: decoding the tasks and writing
// the new ones' listings took a third of a full pull's merge, and needs no
// connection. What each task of a stretch needs is decided from the stamps
// before the stretch before it is merged: a task the stamps keep then is
// kept later too (a merge only makes stamps newer or deleted), and a task
// decoded that the merge then keeps, or a row made for a task that is no
// longer new, is only work thrown away. A stretch with only a few tasks to
// decode (a pull of a few changes) is left to the writer.
constexpr size_t kStretch = PackMerge::kPreparedStretch;
constexpr size_t kFewestPrepared = 16;

struct PreparedTask {
  size_t index = 0;       // in the pack's tasks
  bool row_made = false;  // the task looked new: its listing is made
  tasks::NewRow row;
  std::optional<json::ReadError> error;
};

// Decodes `ref` into `task`. Neither kind of merge writes the meeting or
// the place: an insert leaves them out, an update overwrites other fields.
void prepare(const api::PackTaskRef& ref, PreparedTask& task) {
  auto incoming = sync_pack::task_of(ref);
  if (!incoming) {
    task.error = std::move(incoming).error();
    return;
  }
  tasks::drop_meeting_and_place(*incoming);
  if (task.row_made)
    task.row = tasks::new_row(std::move(*incoming));
  else
    task.row.task = std::move(*incoming);
}

class StretchPreparer {
 public:
  StretchPreparer(const std::vector<api::PackTaskRef>& refs, const sync::TaskStamps& stamps)
      : refs_(refs), stamps_(stamps) {}
  ~StretchPreparer() { wait(); }

  // Decides the stretch from `from` on the caller's thread, then prepares
  // it on a thread of its own.
  void start(size_t from) {
    wait();
    const size_t end = std::min(from + kStretch, refs_.size());
    kept_.assign(end - from, false);
    prepared_.clear();
    for (size_t i = from; i < end; ++i) {
      const api::PackTaskRef& ref = refs_[i];
      auto known = stamps_.find(ref.id);
      if (known != stamps_.end() &&
          (known->second.deleted || ref.updated_at <= known->second.updated_at))
        kept_[i - from] = true;
      else
        prepared_.push_back({i, known == stamps_.end(), {}, std::nullopt});
    }
    if (prepared_.size() < kFewestPrepared) {
      prepared_.clear();
      return;
    }
    worker_ = std::thread([this] {
      try {
        for (PreparedTask& task : prepared_) prepare(refs_[task.index], task);
      } catch (...) {
        thrown_ = std::current_exception();
      }
    });
  }

  // The stretch started last, once it is ready: which of its tasks the
  // stamps kept when it was started, and the tasks prepared, in pack order.
  struct Stretch {
    std::vector<bool> kept;
    std::vector<PreparedTask> prepared;
  };
  Stretch take() {
    wait();
    if (thrown_) std::rethrow_exception(std::exchange(thrown_, nullptr));
    return {std::move(kept_), std::move(prepared_)};
  }

 private:
  void wait() {
    if (worker_.joinable()) worker_.join();
  }

  const std::vector<api::PackTaskRef>& refs_;
  const sync::TaskStamps& stamps_;
  std::vector<bool> kept_;
  std::vector<PreparedTask> prepared_;
  std::exception_ptr thrown_;
  std::thread worker_;
};

}  // namespace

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
    if (!keeps_stored(stamps_, task.id, task.updated_at, stats))
      TRY(merge_task(tasks::NewRow{task, {}, std::nullopt}, false, stats));
  TRY(insert_pending());
  TRY(merge_tombstones(conn_, stamps_, pack.deleted, stats));
  return stats;
}

// A task the stamps keep is counted without being decoded.
ApiResult<MergeStats> PackMerge::merge(const api::OpenedPack& pack) {
  MergeStats stats;
  TRY(merge_members(conn_, pack.members));
  const std::vector<api::PackTaskRef>& refs = pack.tasks.refs;
  StretchPreparer preparer(refs, stamps_);
  if (!refs.empty()) preparer.start(0);
  for (size_t from = 0; from < refs.size(); from += kStretch) {
    StretchPreparer::Stretch stretch = preparer.take();
    if (from + kStretch < refs.size()) preparer.start(from + kStretch);
    auto prepared = stretch.prepared.begin();
    for (size_t i = from; i < from + stretch.kept.size(); ++i) {
      const api::PackTaskRef& ref = refs[i];
      if (stretch.kept[i - from]) {
        ++stats.skipped;
        continue;
      }
      while (prepared != stretch.prepared.end() && prepared->index < i) ++prepared;
      if (keeps_stored(stamps_, ref.id, ref.updated_at, stats)) continue;
      std::optional<PreparedTask> here;
      if (prepared == stretch.prepared.end() || prepared->index != i) {
        here.emplace(PreparedTask{i, !stamps_.contains(ref.id), {}, std::nullopt});
        prepare(ref, *here);
      }
      PreparedTask& task = here ? *here : *prepared;
      if (task.error) return std::unexpected(ApiError::internal(task.error->text()));
      TRY(merge_task(std::move(task.row), task.row_made, stats));
    }
  }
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
