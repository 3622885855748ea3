/*
 * Answers the account requests: the first account, sign-in and sign-out, recovery, invites and
 * roles. The handlers at the end turn a request into a call of one inner function, which returns a
 * JSON value or an ApiError, and TRY passes an error straight up. Where a new password is hashed,
 * a first check runs on a read connection, the hash is made with no connection held, and the
 * deciding check is repeated in a write transaction. Nothing of such a transaction stays unless
 * its commit is reached.
 */
#include "routes/accounts.h"

#include <spdlog/spdlog.h>

#include "api/account_bodies.h"
#include "api/json_forms.h"
#include "domain/clock.h"
#include "domain/validate_text.h"
#include "routes/answer.h"
#include "routes/password_work.h"
#include "server/login_throttle.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "store/auth.h"
#include "store/auth_invite.h"
#include "store/auth_session.h"
#include "store/clock.h"

namespace tamrisk::auth {

using routes::ApiError;
using routes::ApiResult;

namespace {

using Answer = ApiResult<json::Value>;

// Guesses at the current password through a stolen session are counted per
// account, apart from the login's e-mail keys, with the login's own rule, at
// the instant of the store's clock.
server::LoginThrottle& recovery_code_throttle() {
  // Built on the first call and shared by every request of the process, so tries made over
  // different sessions of one account add up.
  static server::LoginThrottle instance;
  return instance;
}

json::Value ok_answer() { return json::Value::object().set("ok", true); }

// The rules every new account's form passes, in the order the answers name them.
std::expected<void, ApiError> check_new_account(std::string_view email, std::string_view password,
                                                std::string_view display_name) {
  TRY(check_email(email));
  TRY(check_password(password));
  // A name of nothing but white space counts as missing. The trimmed text serves this test alone;
  // callers pass on the name as it was sent.
  if (domain::trim_white_space(display_name).empty())
    return std::unexpected(ApiError::bad_request(messages::kBlankName));
  return {};
}

// A fresh recovery code stored on the account; the plain code is the answer.
ApiResult<std::string> issue_recovery_code(pool::PooledConn& conn, std::string_view user_id) {
  std::string code = generate_recovery_code();
  // Only the digest goes to the store. The plain code exists in the returned string alone, so a
  // caller that drops it leaves the account with a code nobody knows.
  const std::string digest = hash_recovery_code(code);
  TRY(set_recovery_hash(conn, user_id, digest));
  return code;
}

// The answer of every route that makes an account: signed in at once, with
// the first recovery code. Runs inside the caller's transaction.
ApiResult<json::Value> signed_in_account(pool::PooledConn& conn, const User& user, int64_t now) {
  // Both writes belong to the caller's open transaction, so the caller must commit before it sends
  // this answer; otherwise the token and the code would name rows that were never kept.
  std::string code = TRY(issue_recovery_code(conn, user.id));
  std::string token = TRY(create_session(conn, user.id, now, routes::kSessionLifetimeMs));
  return json::Value::object()
      .set("token", std::move(token))
      .set("user", json_forms::ser_user(user))
      .set("recoveryCode", std::move(code));
}

Answer run_bootstrap(const server::AppState& state, const api::BootstrapBody& body) {
  TRY(check_new_account(body.email, body.password, body.display_name));
  {
    // Refused before the costly hash; the count that decides is the one below.
    auto conn = TRY(pool::read_conn(state.store));
    if (TRY(count_users(conn)) > 0)
      return std::unexpected(ApiError::bad_request(messages::kAlreadyBootstrapped));
  }
  // Hashing is slow on purpose, so it runs after the read connection is given back and before the
  // write connection is taken; other requests can use both meanwhile.
  const std::string hash = TRY(routes::hash_password_capped(body.password));
  auto conn = TRY(pool::write_conn(state.store));
  auto tx = TRY(sqlite::Transaction::begin(conn.conn()));
  // Two first sign-ups can both count 0 above and hash side by side. The one that gets the write
  // connection second counts 1 here and is refused, so only one account is made this way.
  if (TRY(count_users(conn)) > 0)
    return std::unexpected(ApiError::bad_request(messages::kAlreadyBootstrapped));
  const int64_t now = store::now_ms(state.store);
  User user = TRY(create_user_hashed(conn, body.email, body.display_name, hash, true, now));
  // The answer is complete before the commit: if the session or the recovery code fails, the new
  // account goes too, and the set-up can be tried again.
  json::Value answer = TRY(signed_in_account(conn, user, now));
  TRY(tx.commit());
  return answer;
}

// Being signed out is no error here. With no account at all the answer is a null user and
// needsBootstrap true; with accounts but no session it is a null user and false.
Answer run_me(const server::AppState& state, server::Request& request) {
  const bool accounts = TRY(server::account_exists(state));
  std::optional<server::SessionUser> user = TRY(current_user(state, request));
  return json::Value::object()
      .set("user", user ? json_forms::ser_user(*user) : json::Value())
      .set("needsBootstrap", !accounts);
}

Answer run_list_users(const server::AppState& state, server::Request& request) {
  // The owner test comes before a connection is taken for the list, so a refused caller never
  // reaches the query.
  TRY(require_owner(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  std::vector<User> users = TRY(select_users(conn));
  return json::Value::object().set("users", json_forms::ser_list(users));
}

// One text for an unknown address, a wrong password and an account that vanished during the login,
// so the answer does not tell which addresses have accounts.
ApiError wrong_login() { return ApiError::bad_request(messages::kWrongLogin); }

Answer run_login(const server::AppState& state, const api::LoginBody& body) {
  // Asked before the password is verified, so an address that is held back costs no hash work.
  TRY(login_allowed(body.email, state.store.clock));
  std::optional<std::string> stored;
  {
    auto conn = TRY(pool::read_conn(state.store));
    stored = TRY(password_hash_by_email(conn, body.email));
  }
  // An unknown address takes the same path with a null hash instead of returning early, and it
  // counts as a failed try like a wrong password.
  if (!routes::verify_password_capped(body.password, stored ? &*stored : nullptr)) {
    login_failed(body.email, state.store.clock);
    return std::unexpected(wrong_login());
  }
  login_succeeded(body.email);
  auto conn = TRY(pool::write_conn(state.store));
  // The account is read anew because no connection was held during the verification, and it may
  // have been removed since.
  std::optional<User> user = TRY(user_by_email(conn, body.email));
  if (!user) return std::unexpected(wrong_login());
  std::string token = TRY(create_session(conn, user->id, store::now_ms(state.store), routes::kSessionLifetimeMs));
  return json::Value::object()
      .set("token", std::move(token))
      .set("user", json_forms::ser_user(*user));
}

Answer run_logout(const server::AppState& state, const server::Request& request) {
  // A request without a token has no session to end and still gets the ok answer, so signing out
  // twice does no harm.
  if (std::optional<std::string> token = bearer_token(request.headers)) {
    auto conn = TRY(pool::write_conn(state.store));
    TRY(delete_session(conn, *token));
  }
  return ok_answer();
}

ApiError wrong_recovery() { return ApiError::bad_request(messages::kWrongRecovery); }

// The account the code belongs to, or none when the address, the stored code
// or the code itself does not match.
ApiResult<std::optional<User>> recovery_account(pool::PooledConn& conn, std::string_view email,
                                                std::string_view code) {
  std::optional<User> user = TRY(user_by_email(conn, email));
  if (!user) return std::nullopt;
  std::optional<std::string> digest = TRY(recovery_hash_by_email(conn, email));
  // No digest means that no code is open for the account, as after a recovery, which clears it.
  if (!digest || !recovery_code_matches(*digest, code)) return std::nullopt;
  return user;
}

Answer run_recover(const server::AppState& state, const api::RecoverBody& body) {
  // The form of the address and of the new password is tested first, so a mistyped form neither
  // counts as a wrong code nor uses up the code.
  TRY(check_email(body.email));
  TRY(check_password(body.new_password));
  // Recovery shares the login's count for the address: wrong codes and wrong passwords add up, and
  // trying the one does not get round a block on the other.
  TRY(login_allowed(body.email, state.store.clock));
  {
    auto conn = TRY(pool::read_conn(state.store));
    // Read-only look that turns a wrong code away before the costly hash. The connection is
    // released at the end of this block.
    if (!TRY(recovery_account(conn, body.email, body.code))) {
      login_failed(body.email, state.store.clock);
      return std::unexpected(wrong_recovery());
    }
  }
  login_succeeded(body.email);
  const std::string hash = TRY(routes::hash_password_capped(body.new_password));
  auto conn = TRY(pool::write_conn(state.store));
  auto tx = TRY(sqlite::Transaction::begin(conn.conn()));
  // Checked again where it is written: a recovery that ran meanwhile with
  // the same code has used it up.
  std::optional<User> user = TRY(recovery_account(conn, body.email, body.code));
  // Of two recoveries with the same code, the later one finds the digest cleared and ends here. It
  // is counted as a failed try although its first check passed.
  if (!user) {
    login_failed(body.email, state.store.clock);
    return std::unexpected(wrong_recovery());
  }
  TRY(set_password_hash(conn, user->id, hash));
  // Clearing the digest makes the code work once. No new code is issued here; the user asks for
  // one after signing in.
  TRY(set_recovery_hash(conn, user->id, std::nullopt));
  // Every session of the account ends along with the old password, the caller's included. The
  // answer carries no token, so a normal login has to follow.
  TRY(delete_user_sessions(conn, user->id));
  TRY(tx.commit());
  return ok_answer();
}

Answer run_new_recovery_code(const server::AppState& state, server::Request& request,
                             const api::RecoveryCodeBody& body) {
  // A session alone is not enough for a new code: the current password is asked for as well, since
  // the code can replace that password.
  server::SessionUser user = TRY(require_user(state, request));
  server::LoginThrottle& throttle = recovery_code_throttle();
  // The key is the account's id, not its address, and the test comes before the password is
  // verified.
  TRY(throttle.allowed(user.id, store::now_ms(state.store)));
  std::optional<std::string> stored;
  {
    auto conn = TRY(pool::read_conn(state.store));
    stored = TRY(password_hash_by_email(conn, user.email));
  }
  // The account can disappear between the session check and this read. That is no guess at a
  // password, so it is not counted.
  if (!stored) return std::unexpected(ApiError::bad_request(messages::kNoSuchAccountForCode));
  if (!routes::verify_password_capped(body.password, &*stored)) {
    throttle.failed(user.id, store::now_ms(state.store));
    return std::unexpected(ApiError::bad_request(messages::kWrongCurrentPassword));
  }
  throttle.succeeded(user.id);
  auto conn = TRY(pool::write_conn(state.store));
  // The new digest is the only write, so no transaction is needed. The plain code is returned only
  // once that write has succeeded.
  std::string code = TRY(issue_recovery_code(conn, user.id));
  return json::Value::object().set("code", std::move(code));
}

// The invite routes answer 400 with texts of their own where the shared
// owner guard would answer 401 and 403.
ApiResult<server::SessionUser> invite_owner(const server::AppState& state, server::Request& request,
                                    std::string_view not_owner) {
  std::optional<server::SessionUser> user = TRY(current_user(state, request));
  if (!user) return std::unexpected(ApiError::bad_request(messages::kSignInToContinue));
  if (!user->is_owner) return std::unexpected(ApiError::bad_request(std::string(not_owner)));
  return std::move(*user);
}

Answer run_create_invite(const server::AppState& state, server::Request& request,
                         const api::InviteBody& body) {
  server::SessionUser owner = TRY(invite_owner(state, request, messages::kOwnerOnlyInvites));
  // The address is optional, but one that is given must be well formed. An invite without it is
  // stored with no address.
  if (body.email) TRY(check_email(*body.email));
  auto conn = TRY(pool::write_conn(state.store));
  std::optional<std::string_view> email;
  // This view points into `body`, which outlives the insert below.
  if (body.email) email = *body.email;
  domain::Invite invite = TRY(insert_invite(conn, email, body.note.value_or(""), owner.id,
                                                  store::now_ms(state.store), routes::kInviteLifetimeMs));
  return json_forms::ser_invite(invite);
}

Answer run_list_invites(const server::AppState& state, server::Request& request) {
  TRY(invite_owner(state, request, messages::kOwnerOnlySeesCodes));
  auto conn = TRY(pool::read_conn(state.store));
  std::vector<domain::Invite> invites = TRY(select_invites(conn));
  return json::Value::object().set("invites", json_forms::ser_list(invites));
}

Answer run_revoke_invite(const server::AppState& state, server::Request& request) {
  const std::string_view code = request.capture("code");
  TRY(invite_owner(state, request, messages::kOwnerOnlyRevokesCodes));
  // One connection from the delete to the look-up: nothing can use the code
  // in between and turn "unknown" into "used".
  auto conn = TRY(pool::write_conn(state.store));
  // The delete comes first and the reason is looked up only when it removed nothing. Asking first
  // would leave room for a state that changes between the two steps.
  if (TRY(delete_unused_invite(conn, code))) {
    // The log gets at most the first 8 bytes of the code, enough to tell entries apart.
    spdlog::info("邀请码已作废：{}", code.substr(0, 8));
    return ok_answer();
  }
  std::optional<domain::Invite> invite = TRY(invite_by_code(conn, code));
  // An unused code would have been deleted above, so what is left is a used one, answered 400, or
  // an unknown one, answered 404.
  if (invite && invite->used_by)
    return std::unexpected(ApiError::bad_request(messages::kUsedCodeStays));
  return std::unexpected(ApiError::not_found(messages::code_not_found(code)));
}

// Why an invite cannot be used at `now`, if it cannot.
std::expected<void, ApiError> check_invite_usable(const std::optional<domain::Invite>& invite,
                                                  int64_t now) {
  if (!invite) return std::unexpected(ApiError::bad_request(messages::kNoSuchCode));
  // Use is tested before expiry, so a code that is both used and expired is reported as used.
  if (invite->used_by) return std::unexpected(ApiError::bad_request(messages::kCodeUsed));
  // The end is exclusive: with expires_at 1000, a request at 999 passes and one at 1000 is
  // refused. A code without an end never expires.
  if (invite->expires_at && now >= *invite->expires_at)
    return std::unexpected(ApiError::bad_request(messages::kCodeExpired));
  return {};
}

ApiError email_taken() { return ApiError::bad_request(messages::kEmailTaken); }

Answer run_accept_invite(const server::AppState& state, const api::AcceptBody& body) {
  TRY(check_new_account(body.email, body.password, body.display_name));
  // Taken once, before the hash, and used for the expiry test, the account, the taking of the code
  // and the session. A code that was valid on arrival therefore does not expire while the password
  // is hashed.
  const int64_t now = store::now_ms(state.store);
  {
    auto conn = TRY(pool::read_conn(state.store));
    TRY(check_invite_usable(TRY(invite_by_code(conn, body.code)), now));
    if (TRY(user_by_email(conn, body.email))) return std::unexpected(email_taken());
  }
  const std::string hash = TRY(routes::hash_password_capped(body.password));
  auto conn = TRY(pool::write_conn(state.store));
  auto tx = TRY(sqlite::Transaction::begin(conn.conn()));
  // Another sign-up may have taken the address during the hash, so the test is repeated inside the
  // transaction.
  if (TRY(user_by_email(conn, body.email))) return std::unexpected(email_taken());
  // The account has to exist before the code is taken, because the invite records the id of the
  // user who used it.
  User user = TRY(create_user_hashed(conn, body.email, body.display_name, hash, false, now));
  // Taking the code is the guard against a sign-up that used it since the
  // check above; losing that race rolls the new account back with it.
  if (!TRY(consume_invite(conn, body.code, user.id, now)))
    return std::unexpected(ApiError::bad_request(messages::kCodeJustTaken));
  json::Value answer = TRY(signed_in_account(conn, user, now));
  TRY(tx.commit());
  return answer;
}

ApiResult<json::Value> role_set(const server::AppState& state, server::Request& request,
                                const api::RoleBody& body) {
  TRY(require_owner(state, request));
  const std::string& role = body.role;
  // Only these two words are accepted, so this route cannot hand out ownership, and the test below
  // keeps it from changing the owner's role.
  if (role != "editor" && role != "viewer")
    return std::unexpected(ApiError::bad_request(messages::kRoleEditorOrViewer));
  // The look-up and the update run on the one write connection without a
  // transaction: no other writer runs between them, and the update repeats
  // the owner test.
  auto conn = TRY(pool::write_conn(state.store));
  const std::string id(request.capture("id"));
  auto account = TRY(user_by_id(conn, id));
  if (!account) return std::unexpected(ApiError::not_found(messages::kNoSuchAccount));
  if (account->is_owner) return std::unexpected(ApiError::bad_request(messages::kOwnerRoleFixed));
  // An update that reports no change is answered like an unknown account, so the caller never
  // reads a success for a role that was not stored.
  if (!TRY(update_user_role(conn, id, role))) return std::unexpected(ApiError::not_found(messages::kNoSuchAccount));
  return json::Value::object().set("ok", true).set("role", role);
}

}  // namespace

server::Response bootstrap(const server::AppState& state, server::Request& request) {
  // The body is parsed first, and the lambda runs only with a parsed one. It holds `state` by
  // reference, which is sound because it is called before this handler returns.
  return routes::with_body<api::BootstrapBody>(
      request, [&](const api::BootstrapBody& body) { return run_bootstrap(state, body); });
}

server::Response me(const server::AppState& state, server::Request& request) {
  return routes::answer(run_me(state, request));
}

server::Response list_users(const server::AppState& state, server::Request& request) {
  return routes::answer(run_list_users(state, request));
}

server::Response login(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::LoginBody>(
      request, [&](const api::LoginBody& body) { return run_login(state, body); });
}

server::Response logout(const server::AppState& state, server::Request& request) {
  // Sign-out needs only the request's headers, so no body is parsed and the result goes straight
  // to answer().
  return routes::answer(run_logout(state, request));
}

server::Response recover(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::RecoverBody>(
      request, [&](const api::RecoverBody& body) { return run_recover(state, body); });
}

server::Response new_recovery_code(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::RecoveryCodeBody>(request, [&](const api::RecoveryCodeBody& body) {
    // Passes the request along with the body: the body holds the password, the request tells whose
    // session it is.
    return run_new_recovery_code(state, request, body);
  });
}

server::Response create_invite(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::InviteBody>(request, [&](const api::InviteBody& body) {
    return run_create_invite(state, request, body);
  });
}

server::Response list_invites(const server::AppState& state, server::Request& request) {
  return routes::answer(run_list_invites(state, request));
}

server::Response revoke_invite(const server::AppState& state, server::Request& request) {
  return routes::answer(run_revoke_invite(state, request));
}

server::Response accept_invite(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::AcceptBody>(
      request, [&](const api::AcceptBody& body) { return run_accept_invite(state, body); });
}

server::Response set_role(const server::AppState& state, server::Request& request) {
  // The role comes from the body and the account's id from the path, so role_set() takes both.
  return routes::with_body<api::RoleBody>(
      request, [&](const api::RoleBody& body) { return role_set(state, request, body); });
}

}  // namespace tamrisk::auth
