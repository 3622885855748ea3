// The member routes: the calendar's people and agents. Both reading routes
// are open to every signed-in user; adding, changing and deleting a member is
// the owner's alone. Members are not accounts: nothing here touches one.
//
// A new member's name must differ from every existing name (deleted members
// included); a rename is not compared. Deleting only marks the member, keeps
// its tasks pointing at it, and is refused while it would leave no live member.
#pragma once

#include <array>
#include <string_view>

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

// The colours a new member takes in turn when none is given, by row count.
inline constexpr std::array<std::string_view, 4> DEFAULT_MEMBER_COLORS = {"#2383E2", "#8E70C6",
                                                                          "#48CA80", "#F4BE40"};

// GET /api/members: every member, live ones first, each group oldest first.
server::Response list_members(const server::AppState& state, server::Request& request);
// GET /api/members/{id}/impact: {"assignedTasks", "attendingTasks"}.
server::Response member_impact(const server::AppState& state, server::Request& request);
// POST /api/members.
server::Response create_member(const server::AppState& state, server::Request& request);
// PATCH /api/members/{id}.
server::Response update_member(const server::AppState& state, server::Request& request);
// DELETE /api/members/{id}: {"keptTasks", "ok"}.
server::Response delete_member(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
