#include "routes/invitation_senders.h"

#include <spdlog/spdlog.h>

#include "domain/validate_text.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/messages.h"
#include "server/pages.h"
#include "server/session_user.h"
#include "services/api_proxy.h"
#include "services/mail_keys.h"
#include "services/mail.h"
#include "services/mail_bodies.h"
#include "store/agent.h"
#include "store/auth.h"
#include "store/auth_invite.h"
#include "store/clock.h"
#include "api/finders.h"
#include "store/join_request.h"
#include "store/members.h"
#include "store/task_invite.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {


constexpr std::string_view kWorkspace = "Tamrisk";
constexpr int64_t kSignUpLifetimeMs = 604'800'000;

std::string task_label(std::string_view id) { return api_proxy::first_chars(id, 8); }

// A header value made only of visible ASCII (32 to 126) and tabs.
bool is_header_text(std::string_view value) {
  for (unsigned char c : value)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

// Addresses that could not stand alone in a mail's "to": list separators,
// angle brackets, quotes, comments and control characters.
bool is_mailable_address(std::string_view address) {
  for (unsigned char c : address) {
    if (c < 0x20 || c == 0x7F) return false;
    if (std::string_view(",;<>\"()").find(static_cast<char>(c)) != std::string_view::npos) return false;
  }
  return true;
}

ApiResult<domain::Task> read_task(const server::AppState& state, std::string_view id) {
  auto conn = TRY(pool::read_conn(state.store));
  std::optional<domain::Task> task = TRY(tasks::get(conn, id));
  if (!task) return std::unexpected(ApiError::not_found(messages::task_not_found(id)));
  return std::move(*task);
}

std::vector<domain::User> all_users_or_none(const server::AppState& state) {
  auto conn = pool::read_conn(state.store);
  if (!conn) return {};
  auto users = auth::select_users(*conn);
  return users ? std::move(*users) : std::vector<domain::User>{};
}

// The account behind a calendar member, for an in-app invitation.
ApiResult<domain::User> member_account(const server::AppState& state,
                                       const std::optional<std::string>& member_id) {
  if (!member_id) return std::unexpected(ApiError::bad_request(messages::kInAppNeedsMemberId));
  const std::string& id = *member_id;
  std::optional<domain::Member> member;
  std::optional<std::string> bound_user;
  {
    auto conn = TRY(pool::read_conn(state.store));
    member = TRY(members::get(conn, id));
    if (!member) return std::unexpected(ApiError::bad_request(messages::kNoSuchTamrisker));
    if (member->kind == domain::MemberKind::Agent) bound_user = TRY(agent::user_of_member(conn, id));
  }
  std::optional<domain::User> account;
  if (bound_user) {
    // A bound account that is gone means no invitee: the name is not tried.
    account = find_user_by_id(all_users_or_none(state), *bound_user);
  } else {
    std::vector<domain::User> named = users_named(all_users_or_none(state), member->display_name);
    if (named.size() > 1)
      return std::unexpected(
          ApiError::bad_request(messages::accounts_share_a_name_to_invite(named.size(), member->display_name)));
    if (named.size() == 1) account = std::move(named.front());
  }
  if (!account)
    return std::unexpected(ApiError::bad_request(messages::no_account_to_invite(member->display_name)));
  return std::move(*account);
}

json::Value task_invite_answer(const std::string& id, bool mailed, std::string note) {
  json::Value out = json::Value::object();
  out.set("id", id).set("status", "pending").set("mailed", mailed).set("note", std::move(note));
  return out;
}

}  // namespace

std::string invitation_link_base(const server::Headers& headers) {
  std::string base = "http://127.0.0.1:8787";
  if (auto host = headers.get("host"); host && is_header_text(*host)) base = "http://" + std::string(*host);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

ApiResult<json::Value> send_task_invites(const server::AppState& state, server::Request& request,
                                         std::string_view task_id, const api::TaskInviteBody& body) {
  std::optional<server::SessionUser> user = TRY(auth::current_user(state, request));
  if (!user) return std::unexpected(ApiError::bad_request(messages::kSignInToContinue));
  const bool in_app = body.deliver && *body.deliver == "internal";

  domain::Task task = TRY(read_task(state, task_id));
  if (!is_visible(task, user->id))
    return std::unexpected(ApiError::not_found(messages::task_not_found(task_id)));
  if (task.created_by && *task.created_by != user->id)
    return std::unexpected(ApiError::forbidden(messages::kCreatorOnlyInvites));
  if (task.visibility == domain::Visibility::Private)
    return std::unexpected(ApiError::bad_request(messages::kPrivateNotInvitableHere));

  domain::User invitee;
  std::string recipient;
  if (in_app) {
    invitee = TRY(member_account(state, body.member_id));
    recipient = invitee.email;
  } else {
    recipient = std::string(domain::trim_white_space(body.email.value_or("")));
    TRY(auth::check_email(recipient));
    auto conn = TRY(pool::read_conn(state.store));
    std::optional<domain::User> found = TRY(auth::user_by_email(conn, recipient));
    if (!found)
      return std::unexpected(ApiError::bad_request(messages::not_signed_up(recipient)));
    invitee = std::move(*found);
  }

  domain::CreatedTaskInvite invite;
  {
    auto conn = TRY(pool::write_conn(state.store));
    invite = TRY(task_invite::create(conn, task.id, recipient, invitee.id, user->id, store::now_ms(state.store)));
  }

  if (in_app) {
    spdlog::info("系统内邀请：{}（不发邮件）", recipient);
    return task_invite_answer(invite.id, false, "已在这台机器上发出系统内邀请（没发邮件）");
  }

  // The task may have changed (or gone) while the invitation was written.
  task = TRY(read_task(state, task_id));
  const std::string base = invitation_link_base(request.headers);
  mail::TaskMail values{user->display_name, user->email, std::string(kWorkspace), task.title,
                        event_when_text(task), task.start_at, task.end_at, task.all_day,
                        task.place.value_or("")};
  const http::Client client = api_proxy::http_client();
  bool mailed = false;
  std::string note;
  if (std::optional<std::string> key = mail::api_key(credentials::of_store(state.store)); !key) {
    note = "没配邮件服务的 key —— 他登录后能在应用里确认";
  } else {
    const std::string page = base + "/e/" + invite.token;
    mail::OutgoingMail letter{recipient, user->display_name + " 邀请你参加「" + task.title + "」",
                              mail::task_invite_html(values, page + "?act=accept", page + "?act=decline"),
                              mail::task_invite_text(values, page)};
    mail::MailOutcome outcome = mail::send(client, *key, letter);
    mailed = outcome.sent();
    note = mailed ? "邀请信已发出" : "邀请信没发出去（" + mail::invitation_failure(outcome) + "）";
  }
  spdlog::info("已邀请 {} 参加活动 {}", recipient, task_label(task.id));
  return task_invite_answer(invite.id, mailed, std::move(note));
}

server::Response invite_to_task(const server::AppState& state, server::Request& request) {
  return with_body<api::TaskInviteBody>(request, [&](const api::TaskInviteBody& body) {
    return send_task_invites(state, request, request.capture("id"), body);
  });
}

ApiResult<json::Value> invite_tamrisker(const server::AppState& state, server::Request& request,
                                        const api::AddTamriskerBody& body) {
  server::SessionUser owner = TRY(auth::require_owner(state, request));
  const std::string address(domain::trim_white_space(body.email));
  TRY(auth::check_email(address));
  std::optional<domain::User> account;
  {
    auto conn = TRY(pool::read_conn(state.store));
    account = TRY(auth::user_by_email(conn, address));
  }
  const std::string base = invitation_link_base(request.headers);
  json::Value out = json::Value::object();

  if (!account) {
    // The address becomes a mail's only recipient: nothing in it may read
    // as a second address or a header.
    if (!is_mailable_address(address))
      return std::unexpected(ApiError::bad_request(messages::email_looks_wrong(address)));
    domain::Invite invite;
    {
      auto conn = TRY(pool::write_conn(state.store));
      invite = TRY(auth::insert_invite(conn, address, "由「添加 tamrisker」发出", owner.id, store::now_ms(state.store),
                                             kSignUpLifetimeMs));
    }
    const http::Client client = api_proxy::http_client();
    bool mailed = false;
    std::string note;
    if (std::optional<std::string> key = mail::api_key(credentials::of_store(state.store)); !key) {
      note = "没配邮件服务的 key —— 邀请码给你，你自己发给他";
    } else {
      const std::string link = base + "/?invite=" + invite.code;
      mail::OutgoingMail letter{address, owner.display_name + " 邀请你一起用 Tamrisk",
                                mail::join_code_html(link, invite.code, owner.display_name), std::nullopt};
      mail::MailOutcome outcome = mail::send(client, *key, letter);
      mailed = outcome.sent();
      note = mailed ? "邀请信已发到 " + address
                    : "邀请信没发出去（" + mail::signup_failure(outcome) + "）—— 邀请码给你，你自己发给他";
    }
    out.set("kind", "invite").set("code", invite.code).set("expiresAt", invite.expires_at.value_or(0));
    out.set("mailed", mailed).set("note", std::move(note));
    return out;
  }

  {
    auto conn = TRY(pool::read_conn(state.store));
    std::vector<domain::Member> members = TRY(members::list(conn));
    if (any_live_member_named(std::move(members), account->display_name))
      return std::unexpected(ApiError::bad_request(messages::already_a_tamrisker(account->display_name)));
  }
  std::string request_id;
  {
    auto conn = TRY(pool::write_conn(state.store));
    request_id = TRY(join_request::create(conn, address, account->id, owner.id, store::now_ms(state.store)));
  }
  spdlog::info("已向「{}」发出加入工作区的请求（{}，由 {} 发起），等他确认", account->display_name, request_id,
               owner.display_name);
  std::optional<std::string> token;
  {
    auto conn = TRY(pool::read_conn(state.store));
    token = TRY(join_request::token_of(conn, request_id));
  }
  bool mailed = false;
  std::string mail_note;
  if (!token) {
    mail_note = "没有生成确认 token —— 他可以登录后在应用里同意";
  } else {
    const http::Client client = api_proxy::http_client();
    if (std::optional<std::string> key = mail::api_key(credentials::of_store(state.store)); !key) {
      mail_note = "没配邮件服务的 key —— 他可以登录后在应用里同意";
    } else {
      const std::string page = base + "/r/" + *token;
      mail::JoinMail values{owner.display_name, owner.email, std::string(kWorkspace)};
      mail::OutgoingMail letter{
          address, owner.display_name + " 邀请你加入「" + std::string(kWorkspace) + "」（Tamrisk）",
          mail::join_invite_html(values, page + "?act=accept", page + "?act=decline", store::now_ms(state.store)),
          mail::join_invite_text(values, page)};
      mail::MailOutcome outcome = mail::send(client, *key, letter);
      mailed = outcome.sent();
      mail_note = mailed ? "已把确认信发到他的邮箱"
                         : "确认信没发出去（" + mail::invitation_failure(outcome) + "）—— 他可以登录后在应用里同意";
    }
  }
  out.set("kind", "pending").set("requestId", request_id);
  out.set("note", "「" + account->display_name +
                      "」注册过 Tamrisk —— 已经发出加入请求，等他在自己那边点「同意」之后才会成为 tamrisker");
  out.set("mailed", mailed).set("mailNote", std::move(mail_note));
  return out;
}

server::Response invite_collaborator(const server::AppState& state, server::Request& request) {
  return with_body<api::AddTamriskerBody>(request, [&](const api::AddTamriskerBody& body) {
    return invite_tamrisker(state, request, body);
  });
}

std::string invite_button_style(std::string_view token, std::string_view word, std::string_view label,
                                bool muted) {
  const std::string colours = muted ? "background:#F1F1EF;color:#5F5E5B" : "background:#2383E2;color:#fff";
  const std::string safe_word = mail::html_escape(word);
  return "<form id=\"f-" + safe_word + "\" method=\"post\" action=\"/e/" + mail::html_escape(token) + "/" +
         safe_word + "\" style=\"display:inline-block;margin-right:8px\"><button type=\"submit\" style=\"" +
         colours + ";border:0;padding:11px 20px;border-radius:8px;font-size:15px;cursor:pointer\">" +
         mail::html_escape(label) + "</button></form>";
}

}  // namespace tamrisk::routes
