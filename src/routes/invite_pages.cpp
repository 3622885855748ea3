#include "routes/invite_pages.h"

#include "routes/invitation_senders.h"

#include <optional>

#include "domain/clock.h"
#include "json/query.h"
#include "routes/answer.h"
#include "server/pages.h"
#include "store/clock.h"
#include "store/join_request.h"
#include "store/task_invite.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

constexpr std::string_view kHeadingStyle = "font-size:22px;margin:14px 0 8px";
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

std::string heading_page(std::string_view title, std::string_view heading) {
  return html_page(title, "<h1 style=\"" + std::string(kHeadingStyle) + "\">" + std::string(heading) + "</h1>");
}

// Presses the named form for the visitor; the id is one of two fixed words.
std::string auto_submit(std::string_view action) {
  return "<script>document.getElementById('f-" + std::string(action) + "').submit()</script>";
}

std::string task_pending_body(std::string_view token, const domain::TaskInvite& invite,
                              std::string_view title, std::string_view when,
                              std::optional<std::string_view> act) {
  const std::string inviter = html_escape_text(invite.invited_by_name);
  const bool decline_first = act == "decline";
  std::string row_label = "<span style=\"display:inline-block;width:64px;color:#9B9A97;font-size:13px\">";
  std::string out;
  out += "<div style=\"display:inline-block;font-size:12px;color:#2383E2;background:#EAF2FD;"
         "border-radius:99px;padding:3px 10px;margin-bottom:14px\">活动邀请</div>\n";
  out += "<div style=\"font-size:14px;color:#787774;margin:0 0 6px\">" + inviter + " 邀请你参加</div>\n";
  out += "<div style=\"font-size:24px;line-height:1.35;font-weight:600;margin:0 0 18px\">" +
         html_escape_text(title) + "</div>\n";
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
  if (!invite) return heading_page("邀请无效", "这个链接不对");
  if (invite->status == "accepted") return heading_page("已处理", "这条邀请已经答应参加了");
  if (invite->status != "pending") return heading_page("已处理", "这条邀请已经婉拒了");
  if (invite->expires_at < store::now_ms(state.store)) return heading_page("邀请过期", "这条邀请过期了");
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
  return "<form id=\"f-" + std::string(action) + "\" method=\"post\" action=\"/r/" + html_escape_text(token) +
         "/" + std::string(action) + "\" style=\"display:inline-block;margin-right:8px\">"
         "<button type=\"submit\" style=\"" +
         std::string(highlighted ? kPrimaryColours : kSecondaryColours) + std::string(kButtonShape) + "\">" +
         std::string(label) + "</button></form>";
}

std::string join_pending_body(std::string_view token, std::string_view inviter_name,
                              std::optional<std::string_view> act) {
  const std::string inviter = html_escape_text(inviter_name);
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

std::string join_short_page(std::string_view title, std::string_view heading, std::string_view paragraph) {
  return html_page(title, answer_body(heading, paragraph));
}

ApiResult<std::string> join_page(const server::AppState& state, std::string_view token,
                                 std::string_view query) {
  std::optional<domain::JoinRequestWithExpiry> found;
  {
    auto conn = TRY(pool::read_conn(state.store));
    found = TRY(join_request::find_by_token(conn, token));
  }
  if (!found) return join_short_page("邀请无效", "这个链接不对", "可能是复制时漏了字符。请让你的朋友重新发一次邀请。");
  const domain::JoinRequest& request = found->request;
  if (request.status != "pending")
    return join_short_page("已处理",
                           std::string("这封邀请") + (request.status == "accepted" ? "已经加入了" : "已经婉拒了"),
                           "不用再做别的了。");
  if (found->expires_at && *found->expires_at < store::now_ms(state.store))
    return join_short_page("邀请过期", "这封邀请过期了", "请让你的朋友重新发一次。");
  return html_page("邀请你加入", join_pending_body(token, request.requested_by_name, link_act(query)));
}

}  // namespace

std::string confirming_html() {
  return "<p style=\"font-size:14px;color:#5F5E5B;margin:0 0 14px\">正在确认…</p>";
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
