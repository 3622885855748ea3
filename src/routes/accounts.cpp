#include "routes/accounts.h"

#include <spdlog/spdlog.h>

#include "api/account_bodies.h"
#include "api/json_forms.h"
#include "domain/clock.h"
#include "domain/validate_text.h"
#include "json/writer.h"
#include "routes/answer.h"
#include "routes/password_work.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/login_throttle.h"
#include "server/session_user.h"
#include "store/auth.h"
#include "store/auth_invite.h"
#include "store/auth_session.h"

namespace tamrisk::auth {

using error::ApiError;
using error::ApiResult;
using error::into_response;
using routes::answer_json;

namespace {

using Answer = ApiResult<json::Value>;

// Guesses at the current password through a stolen session are counted per
// account, apart from the login's e-mail keys, with the login's own rule.
server::LoginThrottle& recovery_code_throttle() {
  static server::LoginThrottle instance([] { return domain::now_ms(); });
  return instance;
}

json::Value ok_answer() { return json::Value::object().set("ok", true); }

// The rules every new account's form passes, in the order the answers name them.
std::expected<void, ApiError> check_new_account(std::string_view email, std::string_view password,
                                                std::string_view display_name) {
  TRY_API(check_email(email));
  TRY_API(check_password(password));
  if (domain::trim_white_space(display_name).empty())
    return std::unexpected(ApiError::bad_request("名字不能是空的"));
  return {};
}

// A fresh recovery code stored on the account; the plain code is the answer.
ApiResult<std::string> issue_recovery_code(pool::PooledConn& conn, std::string_view user_id) {
  std::string code = generate_recovery_code();
  const std::string digest = hash_recovery_code(code);
  TRY_STORE(set_recovery_hash(conn, user_id, digest));
  return code;
}

// The answer of every route that makes an account: signed in at once, with
// the first recovery code. Runs inside the caller's transaction.
ApiResult<json::Value> signed_in_account(pool::PooledConn& conn, const User& user, int64_t now) {
  std::string code = TRY_API(issue_recovery_code(conn, user.id));
  std::string token = TRY_STORE(create_session(conn, user.id, now, kSessionLifetimeMs));
  return json::Value::object()
      .set("token", std::move(token))
      .set("user", json_forms::ser_user(user))
      .set("recoveryCode", std::move(code));
}

Answer run_bootstrap(const server::AppState& state, const api::BootstrapBody& body) {
  TRY_API(check_new_account(body.email, body.password, body.display_name));
  {
    // Refused before the costly hash; the count that decides is the one below.
    auto conn = TRY_STORE(pool::read_conn(state.store));
    if (TRY_STORE(count_users(conn)) > 0)
      return std::unexpected(ApiError::bad_request("已经有人了 —— 这个接口只在第一次运行时用"));
  }
  const std::string hash = TRY_STORE(hash_password_capped(body.password));
  auto conn = TRY_STORE(pool::write_conn(state.store));
  auto tx = TRY_STORE(sqlite::Transaction::begin(conn.conn()));
  if (TRY_STORE(count_users(conn)) > 0)
    return std::unexpected(ApiError::bad_request("已经有人了 —— 这个接口只在第一次运行时用"));
  const int64_t now = domain::now_ms();
  User user = TRY_STORE(create_user_hashed(conn, body.email, body.display_name, hash, true, now));
  json::Value answer = TRY_API(signed_in_account(conn, user, now));
  TRY_STORE(tx.commit());
  return answer;
}

Answer run_me(const server::AppState& state, const server::Headers& headers) {
  int64_t count = 0;
  {
    auto conn = TRY_STORE(pool::read_conn(state.store));
    count = TRY_STORE(count_users(conn));
  }
  std::optional<SessionUser> user = TRY_API(current_user(state, headers));
  return json::Value::object()
      .set("user", user ? json_forms::ser_user(*user) : json::Value())
      .set("needsBootstrap", count == 0);
}

Answer run_list_users(const server::AppState& state, const server::Headers& headers) {
  TRY_API(require_owner(state, headers));
  auto conn = TRY_STORE(pool::read_conn(state.store));
  std::vector<User> users = TRY_STORE(select_users(conn));
  return json::Value::object().set("users", json_forms::ser_list(users));
}

ApiError wrong_login() { return ApiError::bad_request("邮箱或密码不对"); }

Answer run_login(const server::AppState& state, const api::LoginBody& body) {
  TRY_API(login_allowed(body.email));
  std::optional<std::string> stored;
  {
    auto conn = TRY_STORE(pool::read_conn(state.store));
    stored = TRY_STORE(password_hash_by_email(conn, body.email));
  }
  if (!verify_password_capped(body.password, stored ? &*stored : nullptr)) {
    login_failed(body.email);
    return std::unexpected(wrong_login());
  }
  login_succeeded(body.email);
  auto conn = TRY_STORE(pool::write_conn(state.store));
  std::optional<User> user = TRY_STORE(user_by_email(conn, body.email));
  if (!user) return std::unexpected(wrong_login());
  std::string token = TRY_STORE(create_session(conn, user->id, domain::now_ms(), kSessionLifetimeMs));
  return json::Value::object()
      .set("token", std::move(token))
      .set("user", json_forms::ser_user(*user));
}

Answer run_logout(const server::AppState& state, const server::Headers& headers) {
  if (std::optional<std::string> token = bearer_token(headers)) {
    auto conn = TRY_STORE(pool::write_conn(state.store));
    TRY_STORE(delete_session(conn, *token));
  }
  return ok_answer();
}

ApiError wrong_recovery() { return ApiError::bad_request("邮箱或恢复码不对"); }

// The account the code belongs to, or none when the address, the stored code
// or the code itself does not match.
ApiResult<std::optional<User>> recovery_account(pool::PooledConn& conn, std::string_view email,
                                                std::string_view code) {
  std::optional<User> user = TRY_STORE(user_by_email(conn, email));
  if (!user) return std::nullopt;
  std::optional<std::string> digest = TRY_STORE(recovery_hash_by_email(conn, email));
  if (!digest || !recovery_code_matches(*digest, code)) return std::nullopt;
  return user;
}

Answer run_recover(const server::AppState& state, const api::RecoverBody& body) {
  TRY_API(check_email(body.email));
  TRY_API(check_password(body.new_password));
  TRY_API(login_allowed(body.email));
  {
    auto conn = TRY_STORE(pool::read_conn(state.store));
    if (!TRY_API(recovery_account(conn, body.email, body.code))) {
      login_failed(body.email);
      return std::unexpected(wrong_recovery());
    }
  }
  login_succeeded(body.email);
  const std::string hash = TRY_STORE(hash_password_capped(body.new_password));
  auto conn = TRY_STORE(pool::write_conn(state.store));
  auto tx = TRY_STORE(sqlite::Transaction::begin(conn.conn()));
  // Checked again where it is written: a recovery that ran meanwhile with
  // the same code has used it up.
  std::optional<User> user = TRY_API(recovery_account(conn, body.email, body.code));
  if (!user) {
    login_failed(body.email);
    return std::unexpected(wrong_recovery());
  }
  TRY_STORE(set_password_hash(conn, user->id, hash));
  TRY_STORE(set_recovery_hash(conn, user->id, std::nullopt));
  TRY_STORE(delete_user_sessions(conn, user->id));
  TRY_STORE(tx.commit());
  return ok_answer();
}

Answer run_new_recovery_code(const server::AppState& state, const server::Headers& headers,
                             const api::RecoveryCodeBody& body) {
  SessionUser user = TRY_API(require_user(state, headers));
  server::LoginThrottle& throttle = recovery_code_throttle();
  TRY_API(throttle.allowed(user.id));
  std::optional<std::string> stored;
  {
    auto conn = TRY_STORE(pool::read_conn(state.store));
    stored = TRY_STORE(password_hash_by_email(conn, user.email));
  }
  if (!stored) return std::unexpected(ApiError::bad_request("账号不存在"));
  if (!verify_password_capped(body.password, &*stored)) {
    throttle.failed(user.id);
    return std::unexpected(ApiError::bad_request("当前密码不对"));
  }
  throttle.succeeded(user.id);
  auto conn = TRY_STORE(pool::write_conn(state.store));
  std::string code = TRY_API(issue_recovery_code(conn, user.id));
  return json::Value::object().set("code", std::move(code));
}

// The invite routes answer 400 with texts of their own where the shared
// owner guard would answer 401 and 403.
ApiResult<SessionUser> invite_owner(const server::AppState& state, const server::Headers& headers,
                                    std::string_view not_owner) {
  std::optional<SessionUser> user = TRY_API(current_user(state, headers));
  if (!user) return std::unexpected(ApiError::bad_request("先登录"));
  if (!user->is_owner) return std::unexpected(ApiError::bad_request(std::string(not_owner)));
  return std::move(*user);
}

Answer run_create_invite(const server::AppState& state, const server::Headers& headers,
                         const api::InviteBody& body) {
  SessionUser owner = TRY_API(invite_owner(state, headers, "只有工作区的主人能发邀请"));
  if (body.email) TRY_API(check_email(*body.email));
  auto conn = TRY_STORE(pool::write_conn(state.store));
  std::optional<std::string_view> email;
  if (body.email) email = *body.email;
  domain::Invite invite = TRY_STORE(insert_invite(conn, email, body.note.value_or(""), owner.id,
                                                  domain::now_ms(), kInviteLifetimeMs));
  return json_forms::ser_invite(invite);
}

Answer run_list_invites(const server::AppState& state, const server::Headers& headers) {
  TRY_API(invite_owner(state, headers, "只有工作区的主人能看邀请码"));
  auto conn = TRY_STORE(pool::read_conn(state.store));
  std::vector<domain::Invite> invites = TRY_STORE(select_invites(conn));
  return json::Value::object().set("invites", json_forms::ser_list(invites));
}

Answer run_revoke_invite(const server::AppState& state, const server::Headers& headers,
                         std::string_view code) {
  TRY_API(invite_owner(state, headers, "只有工作区的主人能作废邀请码"));
  // One connection from the delete to the look-up: nothing can use the code
  // in between and turn "unknown" into "used".
  auto conn = TRY_STORE(pool::write_conn(state.store));
  if (TRY_STORE(delete_unused_invite(conn, code))) {
    spdlog::info("邀请码已作废：{}", code.substr(0, 8));
    return ok_answer();
  }
  std::optional<domain::Invite> invite = TRY_STORE(invite_by_code(conn, code));
  if (invite && invite->used_by)
    return std::unexpected(ApiError::bad_request(
        "这个邀请码已经被用过了（有人靠它进了工作区），不能删 —— 它是一条记录；要移除那个人请去成员管理"));
  return std::unexpected(ApiError::not_found("没有这个邀请码：" + std::string(code)));
}

// Why an invite cannot be used at `now`, if it cannot.
std::expected<void, ApiError> check_invite_usable(const std::optional<domain::Invite>& invite,
                                                  int64_t now) {
  if (!invite) return std::unexpected(ApiError::bad_request("邀请码不存在"));
  if (invite->used_by) return std::unexpected(ApiError::bad_request("这个邀请码已经用过了"));
  if (invite->expires_at && now >= *invite->expires_at)
    return std::unexpected(ApiError::bad_request("这个邀请码过期了"));
  return {};
}

ApiError email_taken() { return ApiError::bad_request("这个邮箱已经有账号了，直接登录吧"); }

Answer run_accept_invite(const server::AppState& state, const api::AcceptBody& body) {
  TRY_API(check_new_account(body.email, body.password, body.display_name));
  const int64_t now = domain::now_ms();
  {
    auto conn = TRY_STORE(pool::read_conn(state.store));
    TRY_API(check_invite_usable(TRY_STORE(invite_by_code(conn, body.code)), now));
    if (TRY_STORE(user_by_email(conn, body.email))) return std::unexpected(email_taken());
  }
  const std::string hash = TRY_STORE(hash_password_capped(body.password));
  auto conn = TRY_STORE(pool::write_conn(state.store));
  auto tx = TRY_STORE(sqlite::Transaction::begin(conn.conn()));
  if (TRY_STORE(user_by_email(conn, body.email))) return std::unexpected(email_taken());
  User user = TRY_STORE(create_user_hashed(conn, body.email, body.display_name, hash, false, now));
  // Taking the code is the guard against a sign-up that used it since the
  // check above; losing that race rolls the new account back with it.
  if (!TRY_STORE(consume_invite(conn, body.code, user.id, now)))
    return std::unexpected(ApiError::bad_request("这个邀请码刚被别人用掉了"));
  json::Value answer = TRY_API(signed_in_account(conn, user, now));
  TRY_STORE(tx.commit());
  return answer;
}

template <class Body, class Run>
server::Response with_body(server::Request& request, Run run) {
  auto body = server::json_body<Body>(request);
  if (!body) return std::move(body.error());
  return answer_json(run(*body));
}

}  // namespace

server::Response bootstrap(const server::AppState& state, server::Request& request) {
  return with_body<api::BootstrapBody>(
      request, [&](const api::BootstrapBody& body) { return run_bootstrap(state, body); });
}

server::Response me(const server::AppState& state, server::Request& request) {
  return answer_json(run_me(state, request.headers));
}

server::Response list_users(const server::AppState& state, server::Request& request) {
  return answer_json(run_list_users(state, request.headers));
}

server::Response login(const server::AppState& state, server::Request& request) {
  return with_body<api::LoginBody>(
      request, [&](const api::LoginBody& body) { return run_login(state, body); });
}

server::Response logout(const server::AppState& state, server::Request& request) {
  return answer_json(run_logout(state, request.headers));
}

server::Response recover(const server::AppState& state, server::Request& request) {
  return with_body<api::RecoverBody>(
      request, [&](const api::RecoverBody& body) { return run_recover(state, body); });
}

server::Response new_recovery_code(const server::AppState& state, server::Request& request) {
  return with_body<api::RecoveryCodeBody>(request, [&](const api::RecoveryCodeBody& body) {
    return run_new_recovery_code(state, request.headers, body);
  });
}

server::Response create_invite(const server::AppState& state, server::Request& request) {
  return with_body<api::InviteBody>(request, [&](const api::InviteBody& body) {
    return run_create_invite(state, request.headers, body);
  });
}

server::Response list_invites(const server::AppState& state, server::Request& request) {
  return answer_json(run_list_invites(state, request.headers));
}

server::Response revoke_invite(const server::AppState& state, server::Request& request) {
  return answer_json(run_revoke_invite(state, request.headers, request.capture("code")));
}

server::Response accept_invite(const server::AppState& state, server::Request& request) {
  return with_body<api::AcceptBody>(
      request, [&](const api::AcceptBody& body) { return run_accept_invite(state, body); });
}

server::Response set_role(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::RoleBody>(request);
  if (!body) return std::move(body.error());
  auto owner = require_owner(state, request.headers);
  if (!owner) return into_response(owner.error());
  const std::string& role = body->role;
  if (role != "editor" && role != "viewer")
    return into_response(ApiError::bad_request("角色只能是 editor 或 viewer"));
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  const std::string id(request.capture("id"));
  auto account = user_by_id(*conn, id);
  if (!account) return into_response(error::from_store_error(account.error()));
  if (!*account) return into_response(ApiError::not_found("没有这个账号"));
  if ((*account)->is_owner) return into_response(ApiError::bad_request("不能改主人的角色"));
  auto changed = update_user_role(*conn, id, role);
  if (!changed) return into_response(error::from_store_error(changed.error()));
  if (!*changed) return into_response(ApiError::not_found("没有这个账号"));
  std::string out = "{\"ok\":true,\"role\":";
  json::write_string(out, role);
  out += '}';
  return server::json_response(200, std::move(out));
}

}  // namespace tamrisk::auth
