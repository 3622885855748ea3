// The account routes: the first-run owner, signing in and out, recovery
// codes, workspace invite codes, the sign-up by invite code, the owner's user
// list and roles.
//
// Passwords, session tokens and recovery codes travel only in request and
// answer bodies; none of them is logged. Argon2 work never runs while a store
// connection is held (see routes/password_work.h): a handler reads on a read
// connection, gives it back, hashes or verifies, and only then takes the write
// connection for the short write, re-checking there whatever the write
// depends on.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

inline constexpr int64_t kSessionLifetimeMs = 2'592'000'000;  // 30 days
inline constexpr int64_t kInviteLifetimeMs = 604'800'000;     // 7 days

}  // namespace tamrisk::routes

// The account routes keep the account module's names.
namespace tamrisk::auth {

// POST /api/auth/bootstrap: the first account becomes the owner, signed in.
server::Response bootstrap(const server::AppState& state, server::Request& request);
// GET /api/auth/me: who is signed in, and whether the workspace has no account yet.
server::Response me(const server::AppState& state, server::Request& request);
// GET /api/users: the owner's list of every account, oldest first.
server::Response list_users(const server::AppState& state, server::Request& request);

// POST /api/auth/login and POST /api/auth/logout.
server::Response login(const server::AppState& state, server::Request& request);
server::Response logout(const server::AppState& state, server::Request& request);

// POST /api/auth/recover: a new password with a recovery code; ends every session.
server::Response recover(const server::AppState& state, server::Request& request);
// POST /api/auth/recovery-code: a signed-in user who knows the password gets a new code.
server::Response new_recovery_code(const server::AppState& state, server::Request& request);

// GET, POST /api/invites and DELETE /api/invites/{code}: the owner's invite codes.
server::Response create_invite(const server::AppState& state, server::Request& request);
server::Response list_invites(const server::AppState& state, server::Request& request);
server::Response revoke_invite(const server::AppState& state, server::Request& request);

// POST /api/auth/accept: sign-up with an invite code, as an editor.
server::Response accept_invite(const server::AppState& state, server::Request& request);

// PATCH /api/users/{id}/role: the owner moves an account between editor and viewer.
server::Response set_role(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::auth
