// Request bodies that create and change tasks: NewTask, AgentNewTask,
// AgentPatch, DetachBody, SessionInput, GeocodeBody (TaskPatch, shared with
// the store, is in api/task_json.h).
//
// The decoders check form only (keys, presence, JSON types, integer
// widths); every default that gives a field its working value ("新活动",
// origin "me", ...) and every check of content is the handler's. An absent
// optional field and a null one read the same.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "api/task_json.h"
#include "json/record.h"

namespace tamrisk::api {

// note and all_day are plain values: a body without them gives "" and false, and null is refused.
// The other members are optional, so the handler can still tell a value that was not sent from one
// sent empty: {"title":""} gives an empty string, {} gives none.
struct NewTask {
  std::optional<std::vector<std::string>> participants;
  std::optional<std::string> title;
  std::string note;
  std::optional<int64_t> start_at;
  std::optional<int64_t> end_at;
  bool all_day = false;
  std::optional<domain::TaskKind> kind;
  std::optional<std::string> assignee_id;
  std::optional<std::string> color;
  std::optional<domain::TaskOrigin> origin;
  std::optional<domain::Visibility> visibility;

  bool operator==(const NewTask&) const = default;
};

// Here note is optional too, unlike in NewTask, so a note sent as "" can be told from one left
// out. There is no member for assignee, color, origin or visibility, so this record cannot carry
// them to the handler.
struct AgentNewTask {
  std::optional<std::string> title;
  std::optional<std::string> note;
  std::optional<int64_t> start_at;
  std::optional<int64_t> end_at;
  bool all_day = false;
  std::optional<std::string> place;
  std::optional<domain::TaskKind> kind;
  std::optional<std::vector<std::string>> participants;
  // The decoder takes any string here; holding it to "me" is left to the handler.
  std::optional<std::string> as;  // exactly "me": the owner's own task

  bool operator==(const AgentNewTask&) const = default;
};

// The whole of what an agent may change; no version check.
struct AgentPatch {
  // None stands for both a missing key and null, so null cannot serve as a request to clear a
  // field; an empty string or an empty list can still be told apart.
  std::optional<std::string> title;
  std::optional<std::string> note;
  std::optional<int64_t> start_at;
  std::optional<int64_t> end_at;
  // Optional, where AgentNewTask has a plain bool: in a patch, false is a change and must differ
  // from a key that was not sent.
  std::optional<bool> all_day;
  std::optional<std::string> place;
  std::optional<std::vector<std::string>> participants;
  std::optional<domain::TaskStatus> status;

  bool operator==(const AgentPatch&) const = default;
};

// startAt is required, so the 0 never stands in for a missing key; a 0 that was sent still reads.
struct DetachBody {
  int64_t start_at = 0;

  bool operator==(const DetachBody&) const = default;
};

// The key must be there but its text may be empty: {"body":""} reads, {} does not.
struct SessionInput {
  std::string body;

  bool operator==(const SessionInput&) const = default;
};

// lng and lat are read independently, so one may come without the other: {"lng":121.5} gives an
// empty address, that lng and no lat.
struct GeocodeBody {
  std::string address;
  std::optional<double> lng;
  std::optional<double> lat;

  bool operator==(const GeocodeBody&) const = default;
};

}  // namespace tamrisk::api

namespace tamrisk::json {

template <>
struct Describe<api::NewTask> {
  using T = api::NewTask;
  static constexpr std::string_view name = "NewTask";
  // Pairs each member with its key on the wire, such as start_at with startAt. Reading goes by
  // this table and not by the struct, so a member added above without a row here keeps its initial
  // value whatever the body says.
  static constexpr auto fields = std::to_array({
      field<&T::participants>("participants", Input::Defaulted),
      field<&T::title>("title", Input::Optional),
      field<&T::note>("note", Input::Defaulted),
      field<&T::start_at>("startAt", Input::Optional),
      field<&T::end_at>("endAt", Input::Optional),
      field<&T::all_day>("allDay", Input::Defaulted),
      field<&T::kind>("kind", Input::Defaulted),
      field<&T::assignee_id>("assigneeId", Input::Optional),
      field<&T::color>("color", Input::Optional),
      field<&T::origin>("origin", Input::Defaulted),
      field<&T::visibility>("visibility", Input::Defaulted),
  });
};

template <>
struct Describe<api::AgentNewTask> {
  using T = api::AgentNewTask;
  static constexpr std::string_view name = "AgentNewTask";
  static constexpr auto fields = std::to_array({
      field<&T::title>("title", Input::Optional),
      field<&T::note>("note", Input::Optional),
      field<&T::start_at>("startAt", Input::Optional),
      field<&T::end_at>("endAt", Input::Optional),
      field<&T::all_day>("allDay", Input::Defaulted),
      field<&T::place>("place", Input::Optional),
      field<&T::kind>("kind", Input::Optional),
      field<&T::participants>("participants", Input::Optional),
      field<&T::as>("as", Input::Defaulted),
  });
};

template <>
struct Describe<api::AgentPatch> {
  using T = api::AgentPatch;
  static constexpr std::string_view name = "AgentPatch";
  static constexpr auto fields = std::to_array({
      field<&T::title>("title", Input::Optional),
      field<&T::note>("note", Input::Optional),
      field<&T::start_at>("startAt", Input::Optional),
      field<&T::end_at>("endAt", Input::Optional),
      field<&T::all_day>("allDay", Input::Optional),
      field<&T::place>("place", Input::Optional),
      field<&T::participants>("participants", Input::Optional),
      field<&T::status>("status", Input::Optional),
  });
};

template <>
struct Describe<api::DetachBody> {
  static constexpr std::string_view name = "DetachBody";
  static constexpr auto fields = std::to_array({field<&api::DetachBody::start_at>("startAt")});
};

template <>
struct Describe<api::SessionInput> {
  static constexpr std::string_view name = "SessionInput";
  static constexpr auto fields = std::to_array({field<&api::SessionInput::body>("body")});
};

template <>
struct Describe<api::GeocodeBody> {
  using T = api::GeocodeBody;
  static constexpr std::string_view name = "GeocodeBody";
  // On address, a plain string, Defaulted lets the key be missing but refuses null; on the
  // optional lng and lat, null reads as none.
  static constexpr auto fields = std::to_array({
      field<&T::address>("address", Input::Defaulted),
      field<&T::lng>("lng", Input::Defaulted),
      field<&T::lat>("lat", Input::Defaulted),
  });
};

}  // namespace tamrisk::json
