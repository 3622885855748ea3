// The account routes: the owner's user list and roles.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::auth {

// PATCH /api/users/{id}/role: the owner moves an account between editor and viewer.
server::Response set_role(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::auth
