// The JSON form of a task and of its four enums. It lives with the store
// because the store keeps every live task's text form beside its row (the
// listing, see tasks.h), and the API's forms (api/task_json.h) take it from
// here.
//
// Task's text form writes its keys in declaration order and its value form
// (agent API, sync pack) in byte order; both leave out participants when
// empty and color, recurringRule, recurrenceParent, recurrenceOccurrence and
// createdBy when none. A task reads from an object or from an array of at
// least its first 17 fields.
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

}  // namespace tamrisk::json
