// Request bodies of the agent API, the plan review, agent tokens and invite
// codes, and the sync join. Decoded by form only; scope lists are plain
// texts whose meaning the handlers decide.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.h"

namespace tamrisk::api {

// Gives the requests of agents, plans, tokens and codes their records, and pairs each with a
// Describe specialization that maps JSON keys to members. Plans nest: PlanReq holds a list of
// PlanItemReq, and each item is read through its own Describe. Whether a field may be left out is
// decided by the Input mode of its row, not by the initializer of the member, so the "= 0" members
// here are still required in the JSON.
struct AgentDocWrite {
  std::string content;
  bool operator==(const AgentDocWrite&) const = default;
};

struct AgentInviteBody {
  std::string task_id;
  std::string member_id;
  bool operator==(const AgentInviteBody&) const = default;
};

// The two ends are required, while the duration and title may be missing. Nothing here compares
// from with to, so a reversed or empty range decodes like any other.
struct BookBody {
  std::string member_id;
  // Unsigned 32-bit, unlike the signed times beside it, so a negative duration has no
  // representation in this record.
  std::optional<uint32_t> duration_minutes;
  // The initializer keeps a default-constructed record from holding an indeterminate number, which
  // operator== would otherwise read.
  int64_t from = 0;
  int64_t to = 0;
  std::optional<std::string> title;
  bool operator==(const BookBody&) const = default;
};

struct PlanItemReq {
  std::string title;
  int64_t start_at = 0;
  int64_t end_at = 0;
  // A plain text, not an optional: a missing note and an empty one both end up as "", and later
  // code cannot tell which was sent.
  std::string note;
  std::vector<std::string> participants;
  bool operator==(const PlanItemReq&) const = default;
};

struct PlanReq {
  std::optional<std::string> title;
  std::vector<PlanItemReq> items;
  bool operator==(const PlanReq&) const = default;
};

// The single field is Defaulted, so {} and [] both read, with plan_id absent.
struct UndoReq {
  std::optional<std::string> plan_id;
  bool operator==(const UndoReq&) const = default;
};

// Both numbers must be sent. An omitted index is refused instead of silently meaning item 0.
struct MoveReq {
  uint64_t index = 0;
  int64_t start_at = 0;
  bool operator==(const MoveReq&) const = default;
};

// Scopes may be left out, and the result is then the same empty list that an explicit [] gives. A
// handler sees no difference between the two.
struct NewAgentToken {
  std::string member_id;
  std::string label;
  std::vector<std::string> scopes;
  bool operator==(const NewAgentToken&) const = default;
};

// Here the list is required, unlike in NewAgentToken and CodeBody: {} is refused, and an empty
// list has to be sent as {"scopes": []}.
struct AgentScopesBody {
  std::vector<std::string> scopes;
  bool operator==(const AgentScopesBody&) const = default;
};

struct CodeBody {
  std::string label;
  std::vector<std::string> scopes;
  bool operator==(const CodeBody&) const = default;
};

// RedeemBody and JoinBody read alike and differ only in the name their
// refusals carry.
struct RedeemBody {
  std::string code;
  bool operator==(const RedeemBody&) const = default;
};

struct JoinBody {
  std::string code;
  bool operator==(const JoinBody&) const = default;
};

}  // namespace tamrisk::api

namespace tamrisk::json {

template <>
struct Describe<api::AgentDocWrite> {
  static constexpr std::string_view name = "AgentDocWrite";
  static constexpr auto fields = std::to_array({field<&api::AgentDocWrite::content>("content")});
};

template <>
struct Describe<api::AgentInviteBody> {
  using T = api::AgentInviteBody;
  static constexpr std::string_view name = "AgentInviteBody";
  static constexpr auto fields = std::to_array({
      field<&T::task_id>("taskId"),
      field<&T::member_id>("memberId"),
  });
};

template <>
struct Describe<api::BookBody> {
  using T = api::BookBody;
  static constexpr std::string_view name = "BookBody";
  // The optional duration sits between required rows, so an array has to hold its place with null:
  // ["m", null, 10, 20, null] reads with no duration and no title.
  static constexpr auto fields = std::to_array({
      field<&T::member_id>("memberId"),
      field<&T::duration_minutes>("durationMinutes", Input::Optional),
      field<&T::from>("from"),
      field<&T::to>("to"),
      field<&T::title>("title", Input::Optional),
  });
};

// Keep this above Describe<PlanReq>: a specialization must be declared before anything
// instantiates it, and the items of a plan are of this type.
template <>
struct Describe<api::PlanItemReq> {
  using T = api::PlanItemReq;
  static constexpr std::string_view name = "PlanItemReq";
  // The Defaulted rows come last, so a short array can drop them: ["x", 10, 20] gives an empty
  // note and no participants.
  static constexpr auto fields = std::to_array({
      field<&T::title>("title"),
      field<&T::start_at>("startAt"),
      field<&T::end_at>("endAt"),
      field<&T::note>("note", Input::Defaulted),
      field<&T::participants>("participants", Input::Defaulted),
  });
};

template <>
struct Describe<api::PlanReq> {
  using T = api::PlanReq;
  static constexpr std::string_view name = "PlanReq";
  // The title may be missing as a key, but an array cannot skip it, because the required items
  // follow it. Without a title the array form is [null, [...]].
  static constexpr auto fields = std::to_array({
      field<&T::title>("title", Input::Defaulted),
      field<&T::items>("items"),
  });
};

template <>
struct Describe<api::UndoReq> {
  static constexpr std::string_view name = "UndoReq";
  static constexpr auto fields = std::to_array({field<&api::UndoReq::plan_id>("planId", Input::Defaulted)});
};

template <>
struct Describe<api::MoveReq> {
  using T = api::MoveReq;
  static constexpr std::string_view name = "MoveReq";
  static constexpr auto fields = std::to_array({
      field<&T::index>("index"),
      field<&T::start_at>("startAt"),
  });
};

template <>
struct Describe<api::NewAgentToken> {
  using T = api::NewAgentToken;
  static constexpr std::string_view name = "NewAgentToken";
  static constexpr auto fields = std::to_array({
      field<&T::member_id>("memberId"),
      field<&T::label>("label"),
      field<&T::scopes>("scopes", Input::Defaulted),
  });
};

template <>
struct Describe<api::AgentScopesBody> {
  static constexpr std::string_view name = "AgentScopesBody";
  static constexpr auto fields = std::to_array({field<&api::AgentScopesBody::scopes>("scopes")});
};

template <>
struct Describe<api::CodeBody> {
  using T = api::CodeBody;
  static constexpr std::string_view name = "CodeBody";
  static constexpr auto fields = std::to_array({
      field<&T::label>("label"),
      field<&T::scopes>("scopes", Input::Defaulted),
  });
};

template <>
struct Describe<api::RedeemBody> {
  static constexpr std::string_view name = "RedeemBody";
  static constexpr auto fields = std::to_array({field<&api::RedeemBody::code>("code")});
};

template <>
struct Describe<api::JoinBody> {
  static constexpr std::string_view name = "JoinBody";
  static constexpr auto fields = std::to_array({field<&api::JoinBody::code>("code")});
};

}  // namespace tamrisk::json
