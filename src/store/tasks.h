// tasks: the workspace calendar's tasks and activities with their participants,
// versions and recurrence links.
//
// Every operation takes a borrowed connection; writes need the write pool's.
// Reads see live rows only (deleted_at IS NULL) unless they say otherwise and
// answer each Task with its participants unless they say otherwise. Every
// change of a live row raises its version by one and sets updated_at in the
// same statement. Every statement that writes a task row, here or in any
// other module, drops the row's listing (listing = NULL) in that statement,
// and a change of a task's participants drops the task's listing before it
// touches them: a listing is never read beside columns or participants it
// does not show. Database failures come back as StoreError values.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/task.h"
#include "store/pool.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::tasks {

using domain::Agenda;
using domain::Task;
using domain::TaskKind;
using domain::TaskOrigin;
using domain::TaskPatch;
using domain::TaskStatus;
using domain::Tombstone;
using domain::Visibility;
using pool::PooledConn;
using store::Result;
using store::Status;
using store::StoreError;

// The one column list every task query selects, in the order read_row reads.
inline constexpr std::string_view kTaskColumns =
    "id, project_id, title, note, start_at, end_at, all_day, status, kind, assignee_id, color, "
    "origin, visibility, version, created_at, updated_at, meeting_no, meeting_url, place, lng, "
    "lat, place_fuzzy, recurring_rule, recurrence_parent, recurrence_occurrence, created_by";

// Participants are fetched with at most this many ids per statement.
inline constexpr size_t kParticipantBatch = 400;

TaskStatus parse_status(std::string_view word);
TaskKind parse_kind(std::string_view word);
TaskOrigin parse_origin(std::string_view word);
Visibility parse_visibility(std::string_view word);

// One row of a query over kTaskColumns; participants stay empty.
Result<Task> read_row(const sqlite::Statement& row);
// Fills participants of every task in place (tasks without rows keep theirs).
Status load_participants(PooledConn& conn, std::vector<Task>& tasks);

// ---- reads

Result<std::optional<Task>> get(PooledConn& conn, std::string_view id);
// Oldest first.
Result<std::vector<Task>> list_all(PooledConn& conn);
// How many tasks list_all answers.
Result<int64_t> count_live(PooledConn& conn);
// The tasks of list_all, in its order, handed to `visit` one at a time as
// one statement reads them. The Task is one object written over from call
// to call (its texts keep their room), valid during the call only.
Status for_each_live(PooledConn& conn, const std::function<void(const Task&)>& visit);
// Tasks overlapping [from, to); a task without an end counts as 30 minutes.
// By start; tasks that start together in the order they were stored.
Result<std::vector<Task>> list_range(PooledConn& conn, int64_t from, int64_t to);
// The tasks of list_range, in its order, handed to `visit` one at a time
// as one statement reads them. The Task is one object written over from
// call to call (its texts keep their room), valid during the call only.
Status for_each_in_range(PooledConn& conn, int64_t from, int64_t to,
                         const std::function<void(const Task&)>& visit);

// Tasks that last longer than this, a leap year, are filed by their end in
// idx_task_long: a range finds them there instead of reading every one that
// started before it.
inline constexpr int64_t kLongTaskMs = 31'622'400'000;
// The condition of idx_task_long, term for term, as a statement must name
// it for the planner to use the index.
const std::string& long_task_condition();

// The range engine's statements over `columns`, one for each class of how
// long a task lasts, made once and kept: for_each hands `visit` each row
// overlapping [from, to), in list_range's order: the statement standing on
// it, whose columns are `columns` followed by the start and the rowid, and
// those two as the engine read them. Only the rows overlapping the range
// are read, whatever lies before it.
class RangeStatements {
 public:
  // The classes of how long a task lasts (task_ranges.cpp).
  static constexpr size_t kClasses = 6;
  // How the rows come: in list_range's order, or read from idx_task_feed,
  // which holds the columns of a feed, in the order of their start only
  // (the rows that start together in the index's own order).
  enum class Order { Listed, ByStartFromFeedIndex };

  struct Row {
    sqlite::Statement& stmt;
    int64_t start_at;
    int64_t rowid;
  };

  explicit RangeStatements(std::string_view columns, Order order = Order::Listed);
  Status for_each(PooledConn& conn, int64_t from, int64_t to,
                  const std::function<Status(const Row&)>& visit) const;

 private:
  std::array<std::string, kClasses> sql_;
};

// A live task as a list answers it: its listing, the task's JSON text form
// with its participants by member id (what json::append_text writes of the
// Task that get reads), and what a list decides by. Views into the row
// read, valid during the visit only.
//
// Every live row keeps its listing beside its columns, so that a list reads
// one text a row instead of every column and the participants' rows. Only
// insert and insert_all (with the new row) and fill_listings (from the row
// as it stands) write listings; a row without one is written from its
// columns where it is read. The write pool runs fill_listings before each
// group of writes commits and whenever its connection is given back.
struct ListedTask {
  std::string_view text;
  std::string_view id;
  Visibility visibility = Visibility::Shared;
  std::optional<std::string_view> created_by;
  bool repeats = false;  // a non-empty recurring_rule
};
// What a list reads of a row (see ListedTask), in this order, and then the
// row's rowid.
inline constexpr std::string_view kListedColumns =
    "listing, id, visibility, created_by, recurring_rule";
inline constexpr int kListedRowidColumn = 5;
// The rows of `stmt`, a query of kListedColumns and the rowid, as it steps.
Status for_each_listed_row(PooledConn& conn, sqlite::Statement& stmt,
                           const std::function<void(const ListedTask&)>& visit);
// The tasks of list_range, in its order.
Status for_each_listed_in_range(PooledConn& conn, int64_t from, int64_t to,
                                const std::function<void(const ListedTask&)>& visit);
// The tasks of list_by_start, in its order.
Status for_each_listed_by_start(PooledConn& conn, int64_t limit,
                                const std::function<void(const ListedTask&)>& visit);
// Writes the listing of every live row that has none, in a transaction of
// its own (a savepoint inside an open one). Only reads when none is missing.
Status fill_listings(PooledConn& conn);
// Moves the texts the task table's triggers queued into the search index,
// in a transaction of its own (a savepoint inside an open one): one write
// of the index for all the rows written since the last call, instead of
// one a statement. Only reads when nothing is queued. The write pool runs
// it when it runs fill_listings; search names the rows still queued.
Status index_queued_texts(PooledConn& conn);
// What index_queued_texts runs: the queued changes into the index, in the
// order they were made, and the queue emptied.
inline constexpr const char* kIndexQueuedTexts =
    "INSERT INTO task_text (task_text, rowid, title, note) "
    "SELECT command, task_rowid, title, note FROM task_text_queue ORDER BY seq;"
    "DELETE FROM task_text_queue;";

struct NowAndNext {
  std::optional<Task> current;  // timed, not all-day, running at the instant
  std::optional<Task> next;     // the first timed, not all-day task after it
};
// Participants are not loaded.
Result<NowAndNext> now_and_next(PooledConn& conn, int64_t at);

// Ordered by start (a task without one sorts as 0); the limit is passed on
// unchanged, so a negative one means no limit.
Result<std::vector<Task>> list_by_start(PooledConn& conn, int64_t limit);
// Title or note containing the trimmed query literally (LIKE wildcards in the
// query match only themselves); latest start first; limit held within 1..200.
Result<std::vector<Task>> search(PooledConn& conn, std::string_view query, int64_t limit);
// Open tasks starting before local midnight + 7 days, split at local midnight
// and the midnight after; offset_minutes is east of UTC.
Result<Agenda> agenda(PooledConn& conn, int64_t now, int32_t offset_minutes);

// Every soft-deleted task, in no particular order.
Result<std::vector<Tombstone>> list_tombstones(PooledConn& conn);
Result<bool> is_deleted(PooledConn& conn, std::string_view id);
// Who may see the task row `id`, live or deleted: its visibility and its
// creator. None when no row has the id.
struct Privacy {
  Visibility visibility = Visibility::Shared;
  std::optional<std::string> created_by;
};
Result<std::optional<Privacy>> privacy(PooledConn& conn, std::string_view id);
// The stored meeting reservation id, live or deleted row; blank reads as none.
Result<std::optional<std::string>> reserve_id(PooledConn& conn, std::string_view id);

// ---- writes

// Inserts the task row (participants, meeting data and place are not
// written). Checks the title and the time range first.
Status insert(PooledConn& conn, const Task& task);
// Rows insert_all puts in one statement at most.
inline constexpr size_t kInsertBatch = 128;
// insert for every task (each checked before any is written), kInsertBatch
// rows to a statement, and then the task's participants, as giving them
// writes them (no blank one, each once): SQLite builds the small tables of
// the row's checks (status, origin, visibility) and opens and closes the
// table and its eight indexes once per statement, which for a single row
// costs as much as writing it. A failure of a statement (a participant who
// is no member) leaves what the statements before it wrote: callers write
// in a transaction.
Status insert_all(PooledConn& conn, std::span<const Task> tasks);
// A new task with the participants and the listing insert_all writes for
// it, made ahead of the write (new_row needs no connection and runs on any
// thread), so that the writer only binds them. The listing names the
// participants: they are written in the same step.
struct NewRow {
  Task task;
  std::vector<std::string> participants;  // as written, by member id
  std::optional<std::string> listing;
};
NewRow new_row(Task task);
// insert_all of rows made by new_row.
Status insert_all(PooledConn& conn, std::span<const NewRow> rows);
// Clears what insert does not write of the meeting and the place, so that
// a task in hand is the row insert makes of it.
void drop_meeting_and_place(Task& task);
// As insert, but also writes the task's place text. Only the agent's task
// creation keeps the place it was given; every other creator uses insert.
Status insert_keeping_place(PooledConn& conn, const Task& task);

enum class PatchOutcome { Updated, NotFound, Conflict };
struct PatchResult {
  PatchOutcome outcome;
  // The task read back (Updated) or the current task (Conflict); empty for
  // NotFound.
  std::optional<Task> task;
};

// Partial update with the version check of base_version. participants,
// meeting data, place and place_fuzzy of the patch are not applied here.
Result<PatchResult> patch(PooledConn& conn, std::string_view id, const TaskPatch& patch);
// As patch, and also writes place when the patch carries it; answers the
// updated task, or none for NotFound and Conflict.
Result<std::optional<Task>> patch_opt(PooledConn& conn, std::string_view id,
                                      const TaskPatch& patch);

// Sets the updated_at of the row `id`, live or deleted, and nothing else of
// its columns: the one write of a row that raises no version. The sync
// merge puts a pack's stamp back on the copy it has just patched, which the
// patch stamped with the local clock.
Status set_updated_at(PooledConn& conn, std::string_view id, int64_t updated_at);

// True when a live task was deleted.
Result<bool> soft_delete(PooledConn& conn, std::string_view id);

// The setters fail with task_not_found_error when no live task has the id.
Status set_meeting(PooledConn& conn, std::string_view id, std::string_view meeting_no,
                   std::string_view meeting_url);
Status set_reserve_id(PooledConn& conn, std::string_view id, std::string_view reserve_id);
Status set_place(PooledConn& conn, std::string_view id, std::string_view place, double lng,
                 double lat, bool fuzzy);

// Replaces the participant rows; empty and repeated ids are skipped. Opens no
// transaction: callers run it inside theirs.
Status replace_participants(PooledConn& conn, std::string_view id,
                            const std::vector<std::string>& member_ids);
// replace_participants in a transaction of its own: all or nothing.
Status set_participants(PooledConn& conn, std::string_view id,
                        const std::vector<std::string>& member_ids);
// Adds one member to the participants of the task `id` (get's view of it);
// a member already there changes nothing. A task that get does not find
// keeps its rows as they are: writing them from an empty list would drop
// everyone else's. Opens no transaction, as replace_participants: callers
// run it inside theirs or a grouped write.
Status add_participant(PooledConn& conn, std::string_view id, std::string_view member_id);

// Records that one occurrence of a repeating task was detached; a repeat of
// the same pair is kept silently.
Status skip_occurrence(PooledConn& conn, std::string_view id, int64_t occurrence_start,
                       int64_t created_at);

// "活动不存在：<id>".
StoreError task_not_found_error(std::string_view id);

}  // namespace tamrisk::tasks
