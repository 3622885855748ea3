// Finders over lists the API handlers have just read (the JSON lists built
// from them are in api/json_lists.h).
//
// Name comparisons are exact: byte-equal, case-sensitive, no trimming. None of
// these fails; each takes its list by value and consumes it.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "domain/account.h"
#include "domain/member.h"

namespace tamrisk::routes {

using domain::Member;
using domain::User;

bool any_live_member_named(std::vector<Member> members, std::string_view name);
std::optional<Member> find_live_member_named(std::vector<Member> members, std::string_view name);
std::optional<User> find_user_by_id(std::vector<User> users, std::string_view id);
std::vector<User> users_named(std::vector<User> users, std::string_view name);
std::vector<Member> live_agent_members(std::vector<Member> members);

}  // namespace tamrisk::routes
