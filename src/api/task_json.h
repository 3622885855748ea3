// JSON forms of the task record family: Task and its four enums (in
// store/task_text.h, where the store writes each task's listing), TaskPatch,
// the Agenda of GET /api/now and the sync tombstone.
//
// TaskPatch is defaulted as a whole: any subset of its keys, or an array of
// any length up to 17, reads.
#pragma once

#include <array>
#include <span>

#include "domain/task.h"
#include "json/record.h"
#include "store/task_text.h"

namespace tamrisk::json {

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
