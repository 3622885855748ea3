/*
 * Searches and filters lists that the caller hands over. The single-result finders move the match
 * out of their own copy of the list, and the filters shrink that copy and return it, so a caller
 * that still needs its list must pass a copy.
 */
#include "api/finders.h"

#include <algorithm>

namespace tamrisk::routes {

using domain::Member;
using domain::User;

namespace {

bool is_live_named(const Member& member, std::string_view name) {
  return !member.deleted && member.display_name == name;
}

}  // namespace

bool any_live_member_named(std::vector<Member> members, std::string_view name) {
  return std::ranges::any_of(members, [&](const Member& m) { return is_live_named(m, name); });
}

std::optional<Member> find_live_member_named(std::vector<Member> members, std::string_view name) {
  // A deleted member with the same name is passed over, so a later live one can still be found.
  auto it = std::ranges::find_if(members, [&](const Member& m) { return is_live_named(m, name); });
  if (it == members.end()) return std::nullopt;
  return std::move(*it);
}

std::optional<User> find_user_by_id(std::vector<User> users, std::string_view id) {
  auto it = std::ranges::find_if(users, [&](const User& u) { return u.id == id; });
  if (it == users.end()) return std::nullopt;
  return std::move(*it);
}

std::vector<User> users_named(std::vector<User> users, std::string_view name) {
  // erase_if keeps the survivors in their order; no match leaves an empty list.
  std::erase_if(users, [&](const User& u) { return u.display_name != name; });
  return users;
}

std::vector<Member> live_agent_members(std::vector<Member> members) {
  std::erase_if(members,
                [](const Member& m) { return m.deleted || m.kind != domain::MemberKind::Agent; });
  return members;
}

}  // namespace tamrisk::routes
