// The rules a person's or an agent's write of a task follows: the web routes
// and the agent routes create and change a task through here, so a task
// reads the same whoever wrote it. Two writers that make tasks of their own
// take only the stamp of a new task (stamp_new_task) and insert with the
// store's own write after checks of their own: an applied day plan and a
// booked slot. The sync merge does not write through these rules either: a
// pack holds another installation's copies as they were written there, which
// it stores with the store's own writes (tasks::insert_all,
// tasks::patch_opt), taking only the field table below to build its patch.
//
// A create and a patch each run on the write connection the caller holds and
// write in one transaction; every check runs before the first write, so a
// refused request leaves the store as it was. Their refusals, in the order
// they are answered:
//  - the creator rule (a patch of visibility or participants): a task that
//    records a creator takes those changes only from that account; roles play
//    no part;
//  - the title, then the time range (for a patch, the sent times over the
//    stored ones), each as BadRequest with the bare message;
//  - the version the sender saw, when a patch carries one: Conflict
//    (messages::version_conflict);
//  - every member id the write names (assignee, participants) must have a
//    member row (soft-deleted members keep theirs): BadRequest
//    "成员不存在：<id>".
//
// The patchable fields are one table (patch_fields()); a writer that may
// change only some of them, or copies them from a whole task, names them by
// their JSON keys there.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "domain/task.h"
#include "server/api_error.h"
#include "store/pool.h"

namespace tamrisk::task_rules {

// The account a write is made for: the signed-in user, or an agent's own
// account (none for an agent without one, and while no account exists).
using Account = std::optional<std::string>;

// The creator rule: true when the task records no creator or `caller` is it.
bool creator_may_change(const domain::Task& task, const Account& caller);

// ---- the field table

struct PatchField {
  std::string_view key;  // the JSON key of TaskPatch
  bool (*given)(const domain::TaskPatch& patch);
  // Makes `patch` carry the value `task` holds for this field.
  void (*copy)(const domain::Task& task, domain::TaskPatch& patch);
};

// Every field of TaskPatch but baseVersion, in its JSON order.
std::span<const PatchField> patch_fields();

// The keys of `keys` that the patch carries, in the order of `keys`.
std::vector<std::string_view> given_keys(const domain::TaskPatch& patch,
                                         std::span<const std::string_view> keys);
// A patch that sets the fields named by `keys` to the values `task` holds.
domain::TaskPatch patch_from(const domain::Task& task, std::span<const std::string_view> keys);

// ---- create

// The fields a new task takes from either create body (the web's and the
// agent's): title, note, times, all-day and kind, with `untitled` for a body
// without a title and kind "task" for one without a kind. Whom it is for,
// where it comes from and who sees it stay the caller's.
template <class Body>
domain::Task task_from_body(const Body& body, std::string_view untitled) {
  domain::Task task;
  task.title = body.title ? *body.title : std::string(untitled);
  if constexpr (std::is_same_v<decltype(body.note), std::string>)
    task.note = body.note;
  else
    task.note = body.note.value_or("");
  task.start_at = body.start_at;
  task.end_at = body.end_at;
  task.all_day = body.all_day;
  task.kind = body.kind.value_or(domain::TaskKind::Task);
  return task;
}

// What every new task is stamped with, whoever makes it: a new id, status
// "todo", version 1 and `now` as created and updated.
void stamp_new_task(domain::Task& task, int64_t now);

// The checks of a new task's own fields, in the order they are answered:
// the title, then the time range. create_task runs them again; a route that
// answers these before refusals of its own calls this first.
error::ApiResult<void> check_new_task(const domain::Task& task);

// Writes a new task from the fields the caller chose, stamped as new
// (stamp_new_task) at the current time; its
// place is written when it has one. Participants are written when a list is
// given (an empty one included; empty and repeated ids are skipped) in the
// same transaction. Answers the task as built, whose participants stay empty:
// a later read shows the stored ones.
error::ApiResult<domain::Task> create_task(pool::PooledConn& writer, domain::Task task,
                                           const std::optional<std::vector<std::string>>& participants);

// ---- patch

// Who asks for a patch, and how their refusal by the creator rule reads.
struct Writer {
  Account account;
  std::string_view not_creator;  // the Forbidden text
};

// Applies the patch to `current`, the live task as loaded on `writer`, and
// answers the task as stored afterwards. In the one transaction: the
// participants, the meeting fields (raising the version once), then every
// other field the patch carries, place included (raising it once more); a
// patch that changes no field writes no version. Failures beyond the checks
// above: NotFound "任务不存在：<id>" when the task went meanwhile.
error::ApiResult<domain::Task> patch_task(pool::PooledConn& writer, const domain::Task& current,
                                          const domain::TaskPatch& patch, const Writer& by);

}  // namespace tamrisk::task_rules
