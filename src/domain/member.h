// Member: a calendar person or agent (not an account). Tasks name members as
// assignee and participants; a deleted member stays in the table and reads
// with deleted = true. Plain aggregate in the JSON key order.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tamrisk::domain {

enum class MemberKind { Human, Agent };

inline constexpr std::array<std::string_view, 2> kMemberKindWords{"human", "agent"};

constexpr std::string_view to_word(MemberKind v) { return kMemberKindWords[static_cast<size_t>(v)]; }
// Exactly "agent" is an agent; any other word reads as human.
constexpr MemberKind member_kind_from_word(std::string_view w) {
  return w == "agent" ? MemberKind::Agent : MemberKind::Human;
}

struct Member {
  std::string id;
  std::string display_name;
  MemberKind kind = MemberKind::Human;
  std::string color;
  bool visible = true;
  bool deleted = false;

  bool operator==(const Member&) const = default;
};

}  // namespace tamrisk::domain
