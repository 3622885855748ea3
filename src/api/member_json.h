// JSON form of Member: six keys always written (text form in declaration
// order id, displayName, kind, color, visible, deleted; value form sorted).
// Read only inside a sync pack: deleted may be missing (false); nothing
// accepts null. kind reads exactly "human" or "agent" (or {"agent": null}).
#pragma once

#include <array>
#include <span>

#include "domain/member.h"
#include "json/record.h"

namespace tamrisk::json {

template <>
struct EnumWords<domain::MemberKind> {
  static constexpr std::span<const std::string_view> words{domain::kMemberKindWords};
};

template <>
struct Describe<domain::Member> {
  using T = domain::Member;
  static constexpr std::string_view name = "Member";
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::display_name>("displayName"),
      field<&T::kind>("kind"),
      field<&T::color>("color"),
      field<&T::visible>("visible"),
      field<&T::deleted>("deleted", Input::Defaulted),
  });
};

}  // namespace tamrisk::json
