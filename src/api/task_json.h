// JSON forms of the task record family: the four task enums, Task (27
// fields), TaskPatch, the Agenda of GET /api/now and the sync tombstone.
//
// Task's text form writes its keys in declaration order and its value form
// (agent API, sync pack) in byte order; both leave out participants when
// empty and color, recurringRule, recurrenceParent, recurrenceOccurrence and
// createdBy when none. A task reads from an object or from an array of at
// least its first 17 fields. TaskPatch is defaulted as a whole: any subset
// of its keys, or an array of any length up to 17, reads.
#pragma once

#include <array>
#include <span>

#include "domain/task.h"
#include "json/record.h"

namespace tamrisk::json {

template <>
struct EnumWords<domain::TaskStatus> {
  static constexpr std::span<const std::string_view> words{domain::kTaskStatusWords};
};
template <>
struct EnumWords<domain::TaskKind> {
  static constexpr std::span<const std::string_view> words{domain::kTaskKindWords};
};
template <>
struct EnumWords<domain::TaskOrigin> {
  static constexpr std::span<const std::string_view> words{domain::kTaskOriginWords};
};
template <>
struct EnumWords<domain::Visibility> {
  static constexpr std::span<const std::string_view> words{domain::kVisibilityWords};
};

template <>
struct Describe<domain::Task> {
  using T = domain::Task;
  static constexpr std::string_view name = "Task";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::project_id>("projectId", Input::Optional),
      field<&T::title>("title"),
      field<&T::note>("note"),
      field<&T::start_at>("startAt", Input::Optional),
      field<&T::end_at>("endAt", Input::Optional),
      field<&T::all_day>("allDay"),
      field<&T::status>("status"),
      field<&T::kind>("kind"),
      field<&T::assignee_id>("assigneeId", Input::Optional),
      field<&T::participants>("participants", Input::Defaulted, Omit::WhenEmpty),
      field<&T::color>("color", Input::Optional, Omit::WhenNone),
      field<&T::origin>("origin"),
      field<&T::visibility>("visibility"),
      field<&T::version>("version"),
      field<&T::created_at>("createdAt"),
      field<&T::updated_at>("updatedAt"),
      field<&T::meeting_no>("meetingNo", Input::Defaulted),
      field<&T::meeting_url>("meetingUrl", Input::Defaulted),
      field<&T::place>("place", Input::Defaulted),
      field<&T::lng>("lng", Input::Defaulted),
      field<&T::lat>("lat", Input::Defaulted),
      field<&T::recurring_rule>("recurringRule", Input::Defaulted, Omit::WhenNone),
      field<&T::recurrence_parent>("recurrenceParent", Input::Defaulted, Omit::WhenNone),
      field<&T::recurrence_occurrence>("recurrenceOccurrence", Input::Defaulted, Omit::WhenNone),
      field<&T::place_fuzzy>("placeFuzzy", Input::Defaulted),
      field<&T::created_by>("createdBy", Input::Defaulted, Omit::WhenNone),
  });
};

template <>
struct Describe<domain::TaskPatch> {
  using T = domain::TaskPatch;
  static constexpr std::string_view name = "TaskPatch";
  static constexpr auto fields = std::to_array({
      field<&T::title>("title", Input::Defaulted),
      field<&T::note>("note", Input::Defaulted),
      field<&T::recurring_rule>("recurringRule", Input::Defaulted),
      field<&T::start_at>("startAt", Input::Defaulted),
      field<&T::end_at>("endAt", Input::Defaulted),
      field<&T::all_day>("allDay", Input::Defaulted),
      field<&T::status>("status", Input::Defaulted),
      field<&T::kind>("kind", Input::Defaulted),
      field<&T::assignee_id>("assigneeId", Input::Defaulted),
      field<&T::participants>("participants", Input::Defaulted),
      field<&T::color>("color", Input::Defaulted),
      field<&T::meeting_no>("meetingNo", Input::Defaulted),
      field<&T::meeting_url>("meetingUrl", Input::Defaulted),
      field<&T::place>("place", Input::Defaulted),
      field<&T::place_fuzzy>("placeFuzzy", Input::Defaulted),
      field<&T::visibility>("visibility", Input::Defaulted),
      field<&T::base_version>("baseVersion", Input::Defaulted),
  });
};

template <>
struct Describe<domain::Agenda> {
  using T = domain::Agenda;
  static constexpr std::string_view name = "Agenda";
  static constexpr auto fields = std::to_array({
      field<&T::overdue>("overdue"),
      field<&T::today>("today"),
      field<&T::week>("week"),
  });
};

// [id, deletedAt]: an array of exactly two elements, in and out.
template <>
struct Describe<domain::Tombstone> {
  using T = domain::Tombstone;
  static constexpr std::string_view name = "Tombstone";
  static constexpr Shape shape = Shape::Tuple;
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::deleted_at>("deletedAt"),
  });
};

}  // namespace tamrisk::json
