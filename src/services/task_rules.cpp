/*
 * Holds the rules for creating and changing a task, between the callers and the task store. A new
 * task is checked, stamped and inserted with its participants in one transaction. A change passes
 * the creator, title, version, time and member checks before its transaction begins, and is then
 * written under the version the sender saw. When that write finds no row to update, the task is
 * read again and the answer is a conflict or not found. One table of fields serves both listing
 * what a patch holds and building a patch from a task.
 */
#include "services/task_rules.h"

#include <algorithm>
#include <array>

#include "domain/ids.h"
#include "domain/validate.h"
#include "server/messages.h"
#include "store/clock.h"
#include "store/members.h"
#include "store/sqlite.h"
#include "store/tasks.h"

namespace tamrisk::task_rules {

using domain::Task;
using domain::TaskPatch;
using error::ApiError;
using error::ApiResult;

namespace {

// Stops at the first id without a member and answers a bad request naming it; a store error passes
// through unchanged. The TRY inside the lambda leaves only the lambda, so the outer TRY is what
// ends the function.
ApiResult<void> check_member_ids(pool::PooledConn& conn, const std::optional<std::string>& assignee_id,
                                 const std::optional<std::vector<std::string>>& participants) {
  auto check = [&](const std::string& id) -> ApiResult<void> {
    if (!TRY(members::get(conn, id)))
      return std::unexpected(ApiError::bad_request(messages::member_not_found(id)));
    return {};
  };
  if (assignee_id) TRY(check(*assignee_id));
  if (participants)
    for (const auto& id : *participants)
      // The store skips empty ids in a participant list.
      if (!id.empty()) TRY(check(id));
  return {};
}

ApiError version_conflict(int64_t sent_version, const Task& current) {
  return ApiError::conflict(messages::version_conflict(sent_version, current.version, current.note));
}

// Each row ties a field's key to a test on a patch and a copy from a task. A field without a row
// is silently passed over by given_keys and patch_from. Copying an empty optional, such as a task
// without startAt, leaves the patch saying nothing about that field.
constexpr std::array kPatchFields = std::to_array<PatchField>({
    {"title", [](const TaskPatch& p) { return p.title.has_value(); },
     [](const Task& t, TaskPatch& p) { p.title = t.title; }},
    {"note", [](const TaskPatch& p) { return p.note.has_value(); },
     [](const Task& t, TaskPatch& p) { p.note = t.note; }},
    {"recurringRule", [](const TaskPatch& p) { return p.recurring_rule.has_value(); },
     [](const Task& t, TaskPatch& p) { p.recurring_rule = t.recurring_rule; }},
    {"startAt", [](const TaskPatch& p) { return p.start_at.has_value(); },
     [](const Task& t, TaskPatch& p) { p.start_at = t.start_at; }},
    {"endAt", [](const TaskPatch& p) { return p.end_at.has_value(); },
     [](const Task& t, TaskPatch& p) { p.end_at = t.end_at; }},
    {"allDay", [](const TaskPatch& p) { return p.all_day.has_value(); },
     [](const Task& t, TaskPatch& p) { p.all_day = t.all_day; }},
    {"status", [](const TaskPatch& p) { return p.status.has_value(); },
     [](const Task& t, TaskPatch& p) { p.status = t.status; }},
    {"kind", [](const TaskPatch& p) { return p.kind.has_value(); },
     [](const Task& t, TaskPatch& p) { p.kind = t.kind; }},
    {"assigneeId", [](const TaskPatch& p) { return p.assignee_id.has_value(); },
     [](const Task& t, TaskPatch& p) { p.assignee_id = t.assignee_id; }},
    {"participants", [](const TaskPatch& p) { return p.participants.has_value(); },
     [](const Task& t, TaskPatch& p) { p.participants = t.participants; }},
    {"color", [](const TaskPatch& p) { return p.color.has_value(); },
     [](const Task& t, TaskPatch& p) { p.color = t.color; }},
    {"meetingNo", [](const TaskPatch& p) { return p.meeting_no.has_value(); },
     [](const Task& t, TaskPatch& p) { p.meeting_no = t.meeting_no; }},
    {"meetingUrl", [](const TaskPatch& p) { return p.meeting_url.has_value(); },
     [](const Task& t, TaskPatch& p) { p.meeting_url = t.meeting_url; }},
    {"place", [](const TaskPatch& p) { return p.place.has_value(); },
     [](const Task& t, TaskPatch& p) { p.place = t.place; }},
    {"placeFuzzy", [](const TaskPatch& p) { return p.place_fuzzy.has_value(); },
     [](const Task& t, TaskPatch& p) { p.place_fuzzy = t.place_fuzzy; }},
    {"visibility", [](const TaskPatch& p) { return p.visibility.has_value(); },
     [](const Task& t, TaskPatch& p) { p.visibility = t.visibility; }},
});

// Keys match exactly, case included; an unknown one gives null, which both callers skip.
const PatchField* field_named(std::string_view key) {
  auto found = std::ranges::find(kPatchFields, key, &PatchField::key);
  return found == kPatchFields.end() ? nullptr : &*found;
}

// The meeting write raises the version once and the field update once
// more, all inside the caller's transaction; nothing of it stays unless the
// caller commits.
ApiResult<std::optional<Task>> write_patch(pool::PooledConn& conn, const Task& current,
                                           const TaskPatch& patch) {
  // Participants and meeting are written before patch_opt can refuse the change, so a caller that
  // gets no task back must not commit.
  if (patch.participants) TRY(tasks::replace_participants(conn, current.id, *patch.participants));
  TaskPatch fields = patch;
  if (patch.meeting_no || patch.meeting_url) {
    // Both meeting values are written together, so the one the patch omits is filled from the
    // current task. With version 5 stored, this write makes it 6, and a base version of 5 must
    // become 6 for the field update to match.
    TRY(tasks::set_meeting(conn, current.id, patch.meeting_no.value_or(current.meeting_no.value_or("")),
                           patch.meeting_url.value_or(current.meeting_url.value_or(""))));
    // The sender saw the version before our own meeting write.
    if (fields.base_version) fields.base_version = current.version + 1;
  }
  return TRY(tasks::patch_opt(conn, current.id, fields));
}

}  // namespace

// A task without a recorded creator is open to anyone, even a caller without an account.
bool creator_may_change(const Task& task, const Account& caller) {
  if (!task.created_by) return true;
  return caller && *caller == *task.created_by;
}

std::span<const PatchField> patch_fields() { return kPatchFields; }

// The answer follows the order of `keys`, and its views point into the caller's text, which must
// outlive them.
std::vector<std::string_view> given_keys(const TaskPatch& patch, std::span<const std::string_view> keys) {
  std::vector<std::string_view> given;
  for (std::string_view key : keys)
    if (const PatchField* field = field_named(key); field && field->given(patch)) given.push_back(key);
  return given;
}

TaskPatch patch_from(const Task& task, std::span<const std::string_view> keys) {
  TaskPatch patch;
  for (std::string_view key : keys)
    if (const PatchField* field = field_named(key)) field->copy(task, patch);
  return patch;
}

// Both times take the same `now`, and any id, status or version the task came with is overwritten.
void stamp_new_task(Task& task, int64_t now) {
  task.id = domain::new_id();
  task.status = domain::TaskStatus::Todo;
  task.version = 1;
  task.created_at = now;
  task.updated_at = now;
}

ApiResult<void> check_new_task(const Task& task) {
  TRY(domain::validate_title(task.title));
  TRY(domain::validate_time_range(task.start_at, task.end_at));
  return {};
}

ApiResult<Task> create_task(pool::PooledConn& writer, Task task,
                            const std::optional<std::vector<std::string>>& participants) {
  TRY(check_new_task(task));
  TRY(check_member_ids(writer, task.assignee_id, participants));
  stamp_new_task(task, store::now_ms(writer));
  // The list inside the task is dropped; only the separate argument decides which participants are
  // written.
  task.participants.clear();
  auto tx = TRY(sqlite::Transaction::begin(writer.conn()));
  TRY(tasks::insert_keeping_place(writer, task));
  if (participants) TRY(tasks::replace_participants(writer, task.id, *participants));
  TRY(tx.commit());
  return task;
}

ApiResult<Task> patch_task(pool::PooledConn& writer, const Task& current, const TaskPatch& patch,
                           const Writer& by) {
  // Naming either field is enough, even with an unchanged value. This comes before the version
  // check, so a caller who is not the creator is refused as forbidden even when the patch is
  // stale.
  if ((patch.visibility || patch.participants) && !creator_may_change(current, by.account))
    return std::unexpected(ApiError::forbidden(std::string(by.not_creator)));
  if (patch.title) TRY(domain::validate_title(*patch.title));
  if (patch.base_version && *patch.base_version != current.version)
    return std::unexpected(version_conflict(*patch.base_version, current));
  // The range is checked as it will stand after the change: a patch that moves only the end is
  // paired with the stored start.
  TRY(domain::validate_time_range(patch.start_at ? patch.start_at : current.start_at,
                                  patch.end_at ? patch.end_at : current.end_at));
  TRY(check_member_ids(writer, patch.assignee_id, patch.participants));
  {
    auto tx = TRY(sqlite::Transaction::begin(writer.conn()));
    if (auto written = TRY(write_patch(writer, current, patch))) {
      TRY(tx.commit());
      return std::move(*written);
    }
  }
  // Undone by now: the task read again is the one the refusal is about,
  // without our own meeting write.
  auto again = TRY(tasks::get(writer, current.id));
  // The task may have gone since `current` was read, and then there is no version to report a
  // conflict against.
  if (!again) return std::unexpected(ApiError::not_found(messages::task_not_found(current.id)));
  return std::unexpected(version_conflict(patch.base_version.value_or(again->version), *again));
}

}  // namespace tamrisk::task_rules
