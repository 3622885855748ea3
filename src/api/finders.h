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

// The handlers' finders, declared on the api floor under the routes' names.
namespace tamrisk::routes {

// Whether a member not deleted carries the name.
bool any_live_member_named(std::vector<domain::Member> members, std::string_view name);
// The first member not deleted that carries the name.
std::optional<domain::Member> find_live_member_named(std::vector<domain::Member> members,
                                                     std::string_view name);
// The account with the id.
std::optional<domain::User> find_user_by_id(std::vector<domain::User> users, std::string_view id);
// The accounts whose display name is the name, in list order.
std::vector<domain::User> users_named(std::vector<domain::User> users, std::string_view name);
// The members not deleted whose kind is agent, in list order.
std::vector<domain::Member> live_agent_members(std::vector<domain::Member> members);

}  // namespace tamrisk::routes
