// Task: the task or activity record the whole system passes around, with its
// four word-valued enums, the partial update TaskPatch, the Agenda of the
// current week and the tombstone pair of a deleted task.
//
// Plain aggregates: the store fills them from rows, the API layer writes their
// JSON forms. Fields stand in the record's JSON key order. Instants are ms
// since the Unix epoch. Every enum is stored and sent as its lower-case word;
// a word outside its list reads as the list's first word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::domain {

enum class TaskStatus { Todo, Doing, Review, Done };
enum class TaskKind { Task, Meeting, Visit, Call, Deadline, Other, Birthday };
enum class TaskOrigin { Me, Agent, Contact };
enum class Visibility { Private, Shared, Public };

// The word lists, in variant order; position 0 is the fallback of parsing.
inline constexpr std::array<std::string_view, 4> kTaskStatusWords{"todo", "doing", "review", "done"};
inline constexpr std::array<std::string_view, 7> kTaskKindWords{
    "task", "meeting", "visit", "call", "deadline", "other", "birthday"};
inline constexpr std::array<std::string_view, 3> kTaskOriginWords{"me", "agent", "contact"};
inline constexpr std::array<std::string_view, 3> kVisibilityWords{"private", "shared", "public"};

namespace detail {
// Byte-exact, case-sensitive match against the list; anything else is variant 0.
template <class E, size_t N>
constexpr E enum_from_word(const std::array<std::string_view, N>& words, std::string_view word) {
  for (size_t i = 0; i < N; ++i)
    if (words[i] == word) return static_cast<E>(i);
  return static_cast<E>(0);
}
}  // namespace detail

constexpr std::string_view to_word(TaskStatus v) { return kTaskStatusWords[static_cast<size_t>(v)]; }
constexpr std::string_view to_word(TaskKind v) { return kTaskKindWords[static_cast<size_t>(v)]; }
constexpr std::string_view to_word(TaskOrigin v) { return kTaskOriginWords[static_cast<size_t>(v)]; }
constexpr std::string_view to_word(Visibility v) { return kVisibilityWords[static_cast<size_t>(v)]; }

constexpr TaskStatus task_status_from_word(std::string_view w) {
  return detail::enum_from_word<TaskStatus>(kTaskStatusWords, w);
}
constexpr TaskKind task_kind_from_word(std::string_view w) {
  return detail::enum_from_word<TaskKind>(kTaskKindWords, w);
}
constexpr TaskOrigin task_origin_from_word(std::string_view w) {
  return detail::enum_from_word<TaskOrigin>(kTaskOriginWords, w);
}
constexpr Visibility visibility_from_word(std::string_view w) {
  return detail::enum_from_word<Visibility>(kVisibilityWords, w);
}

// 27 fields, in the JSON order: id, projectId, title, note, startAt, endAt,
// allDay, status, kind, assigneeId, participants, color, origin, visibility,
// version, createdAt, updatedAt, meetingNo, meetingUrl, place, lng, lat,
// recurringRule, recurrenceParent, recurrenceOccurrence, placeFuzzy, createdBy.
struct Task {
  std::string id;
  std::optional<std::string> project_id;
  std::string title;
  std::string note;  // empty when there is none, never absent
  std::optional<int64_t> start_at;
  std::optional<int64_t> end_at;
  bool all_day = false;
  TaskStatus status = TaskStatus::Todo;
  TaskKind kind = TaskKind::Task;
  std::optional<std::string> assignee_id;
  std::vector<std::string> participants;  // member ids
  std::optional<std::string> color;
  TaskOrigin origin = TaskOrigin::Me;
  Visibility visibility = Visibility::Private;
  int64_t version = 1;
  int64_t created_at = 0;
  int64_t updated_at = 0;
  std::optional<std::string> meeting_no;
  std::optional<std::string> meeting_url;
  std::optional<std::string> place;
  std::optional<double> lng;
  std::optional<double> lat;
  std::optional<std::string> recurring_rule;
  std::optional<std::string> recurrence_parent;
  std::optional<int64_t> recurrence_occurrence;
  bool place_fuzzy = false;
  std::optional<std::string> created_by;  // user id

  bool operator==(const Task&) const = default;
};

// A partial update; an absent field leaves that part of the task unchanged.
// base_version is the version the sender last saw (no check when absent).
// 17 fields in the JSON order.
struct TaskPatch {
  std::optional<std::string> title;
  std::optional<std::string> note;
  std::optional<std::string> recurring_rule;
  std::optional<int64_t> start_at;
  std::optional<int64_t> end_at;
  std::optional<bool> all_day;
  std::optional<TaskStatus> status;
  std::optional<TaskKind> kind;
  std::optional<std::string> assignee_id;
  std::optional<std::vector<std::string>> participants;
  std::optional<std::string> color;
  std::optional<std::string> meeting_no;
  std::optional<std::string> meeting_url;
  std::optional<std::string> place;
  std::optional<bool> place_fuzzy;
  std::optional<Visibility> visibility;
  std::optional<int64_t> base_version;

  bool operator==(const TaskPatch&) const = default;
};

// The open tasks of the current local week, split by local day.
struct Agenda {
  std::vector<Task> overdue;
  std::vector<Task> today;
  std::vector<Task> week;
};

// A soft-deleted task, as the sync pack carries it: [id, deletedAt].
struct Tombstone {
  std::string id;
  int64_t deleted_at = 0;

  bool operator==(const Tombstone&) const = default;
};

}  // namespace tamrisk::domain
