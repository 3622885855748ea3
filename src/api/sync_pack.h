// SyncPack: the change pack of the sync group (tasks, members, tombstones)
// and its one reading, shared by POST /api/sync/import and the pull.
//
// tasks is required; members and deleted may be missing (empty) but never
// null. Other keys ("format", "version", "exportedAt", "deviceId") are
// skipped unchecked. The reader checks no reference between the lists.
// write_pack gives the text the push and the export send: the value form of
// the three lists (tasks and members with sorted keys, tombstones as
// [id, instant]) with the writers' own keys beside them. Peers open these
// bytes, so the writer keeps them exactly as they are.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "api/member_json.h"
#include "api/task_json.h"
#include "json/reader.h"
#include "json/record.h"

namespace tamrisk::api {

struct SyncPack {
  std::vector<domain::Task> tasks;
  std::vector<domain::Member> members;
  std::vector<domain::Tombstone> deleted;

  bool operator==(const SyncPack&) const = default;
};

// One task of a pack as the pull reads it first: checked as a whole Task,
// but kept as its id, its updatedAt and its own text inside the pack, so
// that a merge decodes only the tasks it takes.
struct PackTaskRef {
  std::string id;
  int64_t updated_at = 0;
  std::string_view text;
};

// A pack's "tasks" list read as PackTaskRef.
struct PackTaskRefs {
  std::vector<PackTaskRef> refs;
};

// SyncPack with its tasks left in the text: read under exactly the rules and
// refusals of SyncPack. Views the text it was read from.
struct OpenedPack {
  PackTaskRefs tasks;
  std::vector<domain::Member> members;
  std::vector<domain::Tombstone> deleted;
};

}  // namespace tamrisk::api

namespace tamrisk::json {

template <>
struct Describe<api::SyncPack> {
  using T = api::SyncPack;
  static constexpr std::string_view name = "SyncPack";
  static constexpr auto fields = std::to_array({
      field<&T::tasks>("tasks"),
      field<&T::members>("members", Input::Defaulted),
      field<&T::deleted>("deleted", Input::Defaulted),
  });
};

template <>
struct Codec<api::PackTaskRefs> {
  // Every element is read as a Task (into one record used again for each),
  // with the refusals of a list of tasks.
  static bool read(Reader& r, api::PackTaskRefs& v);
  // The tasks' texts as they lie in the pack.
  static void write(std::string& out, const api::PackTaskRefs& v);
  static Value to_value(const api::PackTaskRefs& v);
};

template <>
struct Describe<api::OpenedPack> {
  using T = api::OpenedPack;
  static constexpr std::string_view name = Describe<api::SyncPack>::name;
  static constexpr auto fields = std::to_array({
      field<&T::tasks>("tasks"),
      field<&T::members>("members", Input::Defaulted),
      field<&T::deleted>("deleted", Input::Defaulted),
  });
};

}  // namespace tamrisk::json

namespace tamrisk::sync_pack {

// Reads the opened bytes of one pack: one JSON value, only white space
// after it. The pull answers a failure as "包内容不认识：" followed by
// error.text().
std::expected<api::SyncPack, json::ReadError> read(std::string_view bytes);
// read() for the pull: the same answer, but the tasks are left in `bytes`,
// which must outlive the pack.
std::expected<api::OpenedPack, json::ReadError> open(std::string_view bytes);
// The task a reference points at (open() has checked that it reads).
std::expected<domain::Task, json::ReadError> task_of(const api::PackTaskRef& ref);

// Appends the pack's compact text, keys in byte order: "deleted",
// "deviceId" (only when given: the push names its device, the export does
// not), "exportedAt", "format" "tamrisk-sync", "members", "tasks" and
// "version" 1.
void append_text(std::string& out, const api::SyncPack& pack,
                 std::optional<std::string_view> device_id, int64_t exported_at);
// append_text in three steps, for a pack whose tasks are written as they
// are read: everything up to the opened list of tasks, each task in turn
// (`first` for the first one), and what follows the last.
void append_head(std::string& out, const std::vector<domain::Member>& members,
                 const std::vector<domain::Tombstone>& deleted,
                 std::optional<std::string_view> device_id, int64_t exported_at);
void append_task(std::string& out, const domain::Task& task, bool first);
void append_tail(std::string& out);

}  // namespace tamrisk::sync_pack
