#include "routes/invite_pages.h"

#include "routes/invitation_senders.h"

#include <optional>

#include <spdlog/spdlog.h>

#include "domain/clock.h"
#include "json/query.h"
#include "routes/answer.h"
#include "server/pages.h"
#include "services/invitations.h"
#include "store/clock.h"
#include "store/join_request.h"
#include "store/members.h"
#include "store/sqlite.h"
#include "store/task_invite.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

constexpr std::string_view kPrimaryColours = "background:#2383E2;color:#fff";
constexpr std::string_view kSecondaryColours = "background:#F1F1EF;color:#5F5E5B";
constexpr std::string_view kButtonShape =
    ";border:0;padding:11px 20px;border-radius:8px;font-size:15px;cursor:pointer";

// The answer a link names: none without a non-empty "act", "decline" for
// exactly that word, "accept" for any other.
std::optional<std::string_view> link_act(std::string_view query) {
  auto pairs = json::form_map(query);
  auto act = pairs.find("act");
  if (act == pairs.end() || act->second.empty()) return std::nullopt;
  return act->second == "decline" ? "decline" : "accept";
}

std::string page(std::string_view title, std::string_view heading, std::string_view paragraph = {},
                 std::string_view paragraph_style = "color:#5F5E5B;line-height:1.7") {
  return html_page(title, server::answer_body(heading, paragraph, paragraph_style));
}

// Presses the named form for the visitor; the id is one of two fixed words.
std::string auto_submit(std::string_view action) {
  return "<script>document.getElementById('f-" + std::string(action) + "').submit()</script>";
}

std::string task_pending_body(std::string_view token, const domain::TaskInvite& invite,
                              std::string_view title, std::string_view when,
                              std::optional<std::string_view> act) {
  const std::string inviter = server::html_escape_text(invite.invited_by_name);
  const bool decline_first = act == "decline";
  std::string row_label = "<span style=\"display:inline-block;width:64px;color:#9B9A97;font-size:13px\">";
  std::string out;
  out += "<div style=\"display:inline-block;font-size:12px;color:#2383E2;background:#EAF2FD;"
         "border-radius:99px;padding:3px 10px;margin-bottom:14px\">活动邀请</div>\n";
  out += "<div style=\"font-size:14px;color:#787774;margin:0 0 6px\">" + inviter + " 邀请你参加</div>\n";
  out += "<div style=\"font-size:24px;line-height:1.35;font-weight:600;margin:0 0 18px\">" +
         server::html_escape_text(title) + "</div>\n";
  out += "<div style=\"border-top:1px solid #F1F1EF;border-bottom:1px solid #F1F1EF;font-size:14px;"
         "line-height:1.9;color:#5F5E5B;padding:8px 0;margin:0 0 18px\">\n";
  out += "<div>" + row_label + "时间</span>" + std::string(when) + "</div>\n";
  out += "<div>" + row_label + "发起人</span>" + inviter + "</div>\n";
  out += "<div>" + row_label + "工作区</span>Tamrisk</div>\n";
  out += "</div>\n";
  out += "<p style=\"font-size:14px;line-height:1.75;color:#5F5E5B;margin:0 0 18px\">"
         "答应之后，这条活动会出现在你的日历里，改动你也能看到。</p>\n";
  if (act) out += confirming_html() + "\n";
  out += "<p style=\"margin:0 0 14px\">" + invite_button_style(token, "accept", "参加", decline_first) +
         invite_button_style(token, "decline", "这次去不了", !decline_first) + "</p>\n";
  out += "<noscript><p style=\"font-size:13px;color:#9B9A97\">上面两个按钮点一下即可。</p></noscript>\n";
  out += "<p style=\"font-size:12px;color:#9B9A97;line-height:1.7\">受邀信息 7 天内有效。</p>";
  if (act) {
    out += '\n';
    out += auto_submit(*act);
  }
  return out;
}

ApiResult<std::string> task_page(const server::AppState& state, std::string_view token,
                                 std::string_view query) {
  std::optional<domain::TaskInvite> invite;
  {
    auto conn = TRY(pool::read_conn(state.store));
    invite = TRY(task_invite::find_by_token(conn, token));
  }
  if (!invite) return page("邀请无效", "这个链接不对");
  if (invite->status == "accepted") return page("已处理", "这条邀请已经答应参加了");
  if (invite->status != "pending") return page("已处理", "这条邀请已经婉拒了");
  if (invite->expires_at < store::now_ms(state.store)) return page("邀请过期", "这条邀请过期了");
  std::string title = "（活动已删除）";
  std::string when;
  {
    auto conn = TRY(pool::read_conn(state.store));
    if (std::optional<domain::Task> task = TRY(tasks::get(conn, invite->task_id))) {
      title = task->title;
      when = event_when_text(*task);
    }
  }
  // The token goes into the form actions: only a token as the mail writes
  // it (hex digits) was found, so it carries no markup.
  return html_page("活动邀请", task_pending_body(token, *invite, title, when, link_act(query)));
}

std::string join_form(std::string_view token, std::string_view action, std::string_view label,
                      bool highlighted) {
  return "<form id=\"f-" + std::string(action) + "\" method=\"post\" action=\"/r/" + server::html_escape_text(token) +
         "/" + std::string(action) + "\" style=\"display:inline-block;margin-right:8px\">"
         "<button type=\"submit\" style=\"" +
         std::string(highlighted ? kPrimaryColours : kSecondaryColours) + std::string(kButtonShape) + "\">" +
         std::string(label) + "</button></form>";
}

std::string join_pending_body(std::string_view token, std::string_view inviter_name,
                              std::optional<std::string_view> act) {
  const std::string inviter = server::html_escape_text(inviter_name);
  const bool decline_first = act == "decline";
  std::string row = "<div><span style=\"display:inline-block;width:64px;color:#9B9A97\">";
  std::string out;
  out += "<div style=\"display:inline-block;font-size:12px;color:#2383E2;background:#EAF2FD;"
         "border-radius:99px;padding:3px 10px;margin-bottom:14px\">工作区邀请</div>\n";
  out += "<h1 style=\"font-size:22px;line-height:1.4;margin:0 0 10px\">「" + inviter +
         "」邀请你加入「Tamrisk」</h1>\n";
  out += "<p style=\"color:#5F5E5B;line-height:1.75;margin:0 0 18px\">加入之后，你们会在一起看得到彼此的空闲时间、"
         "把活动放到同一张日历上，也能在约好的活动里一起写东西、放文件。</p>\n";
  out += "<div style=\"background:#FAFAF9;border-radius:8px;padding:14px 16px;margin:0 0 22px;"
         "font-size:13px;line-height:1.9;color:#5F5E5B\">\n";
  out += row + "邀请人</span>" + inviter + "</div>\n";
  out += row + "工作区</span>Tamrisk</div>\n";
  out += row + "有效期</span>7 天</div>\n";
  out += "</div>\n";
  if (act) out += "<p style=\"font-size:14px;color:#5F5E5B;margin:0 0 14px\">正在确认…</p>\n";
  out += "<p style=\"margin:0 0 14px\">" + join_form(token, "accept", "同意加入", !decline_first) +
         join_form(token, "decline", "婉拒", decline_first) + "</p>\n";
  out += "<noscript><p style=\"font-size:13px;color:#9B9A97\">上面两个按钮点一下即可。</p></noscript>\n";
  out += "<p style=\"font-size:13px;color:#9B9A97;line-height:1.6\">同意之后你就是一个 tamrisker —— "
         "可以随时在设置的个人资料里退出。</p>";
  if (act) {
    out += '\n';
    out += auto_submit(*act);
  }
  return out;
}

ApiResult<std::string> join_page(const server::AppState& state, std::string_view token,
                                 std::string_view query) {
  std::optional<domain::JoinRequestWithExpiry> found;
  {
    auto conn = TRY(pool::read_conn(state.store));
    found = TRY(join_request::find_by_token(conn, token));
  }
  if (!found) return page("邀请无效", "这个链接不对", "可能是复制时漏了字符。请让你的朋友重新发一次邀请。");
  const domain::JoinRequest& request = found->request;
  if (request.status != "pending")
    return page("已处理",
                std::string("这封邀请") + (request.status == "accepted" ? "已经加入了" : "已经婉拒了"),
                "不用再做别的了。");
  if (found->expires_at && *found->expires_at < store::now_ms(state.store))
    return page("邀请过期", "这封邀请过期了", "请让你的朋友重新发一次。");
  return html_page("邀请你加入", join_pending_body(token, request.requested_by_name, link_act(query)));
}

// The invitation as it stands now; `now` and the checks that decide the page
// come from the caller.
template <class Row, class Find>
ApiResult<std::optional<Row>> find_row(const pool::Store& store, Find find) {
  auto conn = pool::read_conn(store);
  if (!conn) return std::unexpected(error::from_store_error(conn.error()));
  auto found = find(*conn);
  if (!found) return std::unexpected(error::from_store_error(found.error()));
  return std::move(*found);
}

// What an answer decided: its page, and the log line written once the
// answer is committed (none when empty).
struct Decided {
  std::string page;
  std::string log_line;
};

// The answer pages of a task invitation and of a join request take the same
// steps; a kind supplies what differs: its row and look-up, whether the row
// still waits for an answer, the page of an expired row, and what declining
// and accepting write.
template <class Kind>
ApiResult<std::string> answer_page(const server::AppState& state, std::string_view token, bool accept) {
  using Row = typename Kind::Row;
  auto find = [&](pool::PooledConn& conn) { return Kind::find(conn, token); };
  auto first = find_row<Row>(state.store, find);
  if (!first) return std::unexpected(first.error());
  if (!*first) return page("邀请无效", "这个链接不对");
  if (!Kind::pending(**first)) return page("已处理", Kind::kHandled);
  if (auto expired = Kind::expired_page(**first, store::now_ms(state.store))) return std::move(*expired);

  auto conn = pool::write_conn(state.store);
  if (!conn) return std::unexpected(error::from_store_error(conn.error()));
  auto tx = sqlite::Transaction::begin(conn->conn());
  if (!tx) return std::unexpected(error::from_store_error(tx.error()));
  // Read again where the answer is written: an answer that came in since
  // (another window, a mail reply) has decided it, and this one changes nothing.
  auto again = find(*conn);
  if (!again) return std::unexpected(error::from_store_error(again.error()));
  if (!*again || !Kind::pending(**again)) return page("已处理", Kind::kHandled);
  auto decided = accept ? Kind::accept(*conn, **again) : Kind::decline(*conn, **again, token);
  if (!decided) return std::unexpected(error::from_store_error(decided.error()));
  if (auto c = tx->commit(); !c) return std::unexpected(error::from_store_error(c.error()));
  if (!decided->log_line.empty()) spdlog::info("{}", decided->log_line);
  return std::move(decided->page);
}

struct TaskInviteKind {
  using Row = domain::TaskInvite;
  static constexpr std::string_view kHandled = "这条邀请已经处理过了";

  static store::Result<std::optional<Row>> find(pool::PooledConn& conn, std::string_view token) {
    return task_invite::find_by_token(conn, token);
  }
  static bool pending(const Row& invite) { return invite.status == "pending"; }
  static std::optional<std::string> expired_page(const Row& invite, int64_t now) {
    if (invite.expires_at < now) return page("邀请过期", "这条邀请过期了");
    return std::nullopt;
  }
  static store::Result<Decided> decline(pool::PooledConn& conn, const Row& invite, std::string_view) {
    TRY(task_invite::decide(conn, invite.id, "declined"));
    return Decided{page("已婉拒", "好的，已经回复「这次去不了」", "对方会看到你的回复，你不需要再做别的。"), ""};
  }
  static store::Result<Decided> accept(pool::PooledConn& conn, const Row& invite) {
    const std::string name = TRY(invitations::invitee_name(conn, invite.user_id, invite.email));
    TRY(invitations::accept_task_invite(conn, invite, name));
    return Decided{page("已参加", "好，" + server::html_escape_text(name) + " 会去", "你已经出现在这条活动的参与者里了。"),
                   "「" + name + "」同意了活动邀请"};
  }
};

struct JoinRequestKind {
  using Row = domain::JoinRequestWithExpiry;
  static constexpr std::string_view kHandled = "这封邀请已经处理过了";

  static store::Result<std::optional<Row>> find(pool::PooledConn& conn, std::string_view token) {
    return join_request::find_by_token(conn, token);
  }
  static bool pending(const Row& row) { return row.request.status == "pending"; }
  static std::optional<std::string> expired_page(const Row& row, int64_t now) {
    if (row.expires_at && *row.expires_at < now)
      return page("邀请过期", "这封邀请过期了", "请让你的朋友重新发一次。", "color:#5F5E5B");
    return std::nullopt;
  }
  static store::Result<Decided> decline(pool::PooledConn& conn, const Row& row, std::string_view token) {
    TRY(join_request::decide(conn, row.request.id, "declined"));
    return Decided{page("已婉拒", "好的，已经婉拒了", "对方不会被打扰，你也不需要再做别的。"),
                   "一个邀请被婉拒了（" + task_invite::token_short(token) + "…）"};
  }
  static store::Result<Decided> accept(pool::PooledConn& conn, const Row& row) {
    const std::string name = TRY(invitations::invitee_name(conn, row.request.user_id, row.request.email));
    TRY(members::find_or_create_named(conn, name));
    TRY(join_request::decide(conn, row.request.id, "accepted"));
    return Decided{page("已加入", "欢迎，" + server::html_escape_text(name),
                        "你已经加入了这个工作区。回到一起用 Tamrisk 的那台电脑上，打开应用就能看到彼此了。"),
                   "「" + name + "」通过邮件同意了加入请求"};
  }
};

}  // namespace

std::string confirming_html() {
  return "<p style=\"font-size:14px;color:#5F5E5B;margin:0 0 14px\">正在确认…</p>";
}

ApiResult<std::string> task_invite_answer_page(const server::AppState& state,
                                               std::string_view token, bool accept) {
  return answer_page<TaskInviteKind>(state, token, accept);
}

ApiResult<std::string> join_link_answer_page(const server::AppState& state,
                                             std::string_view token, bool accept) {
  return answer_page<JoinRequestKind>(state, token, accept);
}

server::Response task_invite_page(const server::AppState& state, server::Request& request) {
  return answer(as_page(task_page(state, request.capture("token"), request.query)));
}

server::Response task_invite_accept_post(const server::AppState& state, server::Request& request) {
  return answer(as_page(task_invite_answer_page(state, request.capture("token"), true)));
}

server::Response task_invite_decline_post(const server::AppState& state, server::Request& request) {
  return answer(as_page(task_invite_answer_page(state, request.capture("token"), false)));
}

server::Response join_invite_page(const server::AppState& state, server::Request& request) {
  return answer(as_page(join_page(state, request.capture("token"), request.query)));
}

server::Response join_accept_post(const server::AppState& state, server::Request& request) {
  return answer(as_page(join_link_answer_page(state, request.capture("token"), true)));
}

server::Response join_decline_post(const server::AppState& state, server::Request& request) {
  return answer(as_page(join_link_answer_page(state, request.capture("token"), false)));
}

}  // namespace tamrisk::routes
