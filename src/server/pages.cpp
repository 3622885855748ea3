#include "server/pages.h"

#include <algorithm>
#include <ctime>

#include <spdlog/spdlog.h>

#include "domain/clock.h"
#include "domain/validate_text.h"
#include "server/rate_limit.h"
#include "domain/ids.h"
#include "store/auth.h"
#include "store/clock.h"
#include "api/finders.h"
#include "store/join_request.h"
#include "store/members.h"
#include "store/share.h"
#include "store/task_invite.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

constexpr std::string_view kLinkExpired =
    "<!doctype html><meta charset=utf-8><title>链接已失效</title><body style='font:16px "
    "system-ui;padding:64px;color:#444'><h1 style='font-size:20px'>这个分享链接已经失效</h1>"
    "<p>可能被撤回了，或者过期了。找分享给你的人要一个新的。</p></body>";

struct StyleRule {
  std::string_view selector;
  std::string_view declarations;
};

constexpr StyleRule kShareStyle[] = {
    {"body", "font:16px/1.6 system-ui,-apple-system,'Microsoft YaHei';max-width:720px;margin:56px auto;padding:0 20px;color:#1f1f1f;background:#fff"},
    {"h1", "font-size:18px;margin:0 0 4px"},
    {".sub", "color:#8b8b84;font-size:13px;margin-bottom:28px"},
    {"ul", "list-style:none;padding:0;margin:0"},
    {"li", "padding:14px 0;border-top:1px solid #eee"},
    {".t", "font-weight:600"},
    {".d", "color:#8b8b84;font-size:13px"},
    {".n", "color:#5c5c57;font-size:14px;margin-top:4px;white-space:pre-wrap"},
};

bool local_parts(int64_t instant, std::tm& tm) {
  int64_t seconds = instant / 1000 - (instant % 1000 < 0 ? 1 : 0);
  std::time_t t = static_cast<std::time_t>(seconds);
  if (localtime_r(&t, &tm) == nullptr) return false;
  // The calendar range users' tools can show; beyond it the instant is noise.
  const int64_t year = int64_t{tm.tm_year} + 1900;
  return year >= -262'143 && year <= 262'142;
}

// The share page's day and time as the calendar writes them ("3 月 12 日",
// "13:00"), here in the computer's zone; empty when the instant cannot be shown.
std::string share_day(int64_t instant) {
  std::tm tm{};
  if (!local_parts(instant, tm)) return "";
  return std::to_string(tm.tm_mon + 1) + " 月 " + std::to_string(tm.tm_mday) + " 日";
}

std::string share_clock(int64_t instant) {
  std::tm tm{};
  if (!local_parts(instant, tm)) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

// A timed task's span, written by the server in its own zone and carried as
// instants too, so that the page's script can write it again in the
// viewer's zone (the page is opened by people elsewhere). An all-day task
// keeps the date it has where it was made.
std::string share_when_html(const domain::Task& task) {
  if (!task.start_at) return "—";
  const int64_t start = *task.start_at;
  if (task.all_day) return share_day(start) + " · 全天";
  std::string text = share_day(start) + " " + share_clock(start);
  std::string data = "data-start='" + std::to_string(start) + "'";
  if (task.end_at) {
    const std::string end_day = share_day(*task.end_at);
    text += " – " + (end_day == share_day(start) ? "" : end_day + " ") + share_clock(*task.end_at);
    data += " data-end='" + std::to_string(*task.end_at) + "'";
  }
  return "<span class='when' " + data + ">" + text + "</span>";
}

// The same texts as share_when_html, in the viewer's zone.
constexpr std::string_view kShareTimesScript =
    "<script>for(const e of document.querySelectorAll('.when')){"
    "const day=d=>d.getMonth()+1+' 月 '+d.getDate()+' 日',"
    "clock=d=>String(d.getHours()).padStart(2,'0')+':'+String(d.getMinutes()).padStart(2,'0'),"
    "s=new Date(Number(e.dataset.start));let t=day(s)+' '+clock(s);"
    "if(e.dataset.end){const f=new Date(Number(e.dataset.end));"
    "t+=' – '+(day(f)===day(s)?'':day(f)+' ')+clock(f)}e.textContent=t}</script>";

// `&`, `<` and `>` always; the two quotes too where text may stand in an
// attribute.
std::string escape_html(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += quotes ? "&quot;" : "\""; break;
      case '\'': out += quotes ? "&#39;" : "'"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string html_escape(std::string_view text) { return escape_html(text, false); }

std::string html_escape_text(std::string_view text) { return escape_html(text, true); }

std::string html_page(std::string_view title, std::string_view body) {
  // The frame of every system page, around its title and its card's body.
  static constexpr std::string_view kBeforeTitle = R"(<!doctype html>
<html lang="zh-CN">
  <head>
    <meta charset="utf-8">
    <meta name="viewport" content="width=device-width,initial-scale=1">
    <meta name="color-scheme" content="light only">
    <title>)";
  static constexpr std::string_view kBeforeBody = R"( · Tamrisk</title>
  </head>
  <body style="margin:0;background:#F7F7F5;font-family:-apple-system,Segoe UI,Helvetica,Arial,sans-serif;
-webkit-font-smoothing:antialiased">
    <div style="max-width:560px;margin:40px auto 0;padding:0 16px">
      <div style="padding:0 4px 16px">
        <div style="font-size:13px;color:#787774;letter-spacing:.14em;font-weight:600">TAMRISK</div>
        <div style="font-size:12px;color:#9B9A97;margin-top:4px">和朋友一起安排生活的地方</div>
      </div>
      <div style="background:#fff;border:1px solid #E9E9E7;border-radius:12px;padding:32px">
        )";
  static constexpr std::string_view kAfterBody = R"(
      </div>
      <div style="padding:18px 6px 40px;font-size:12px;line-height:1.9;color:#9B9A97">
        <div style="padding-top:14px;border-top:1px solid #E9E9E7">Tamrisk · 共享日程，共同协作</div>
        <div style="margin-top:6px">本页由 Tamrisk 生成　·　这是系统页面，关掉即可。</div>
      </div>
    </div>
  </body>
</html>
)";
  std::string out;
  out.reserve(kBeforeTitle.size() + title.size() + kBeforeBody.size() + body.size() + kAfterBody.size());
  out += kBeforeTitle;
  out += title;
  out += kBeforeBody;
  out += body;
  out += kAfterBody;
  return out;
}

std::string answer_body(std::string_view heading, std::string_view paragraph,
                        std::string_view paragraph_style) {
  std::string out = "<h1 style=\"font-size:22px;margin:14px 0 8px\">" + std::string(heading) + "</h1>";
  if (!paragraph.empty())
    out += "<p style=\"" + std::string(paragraph_style) + "\">" + std::string(paragraph) + "</p>";
  return out;
}

server::Response link_expired_page() {
  return server::html_response(200, std::string(kLinkExpired));
}

std::string share_page_html(const domain::ShareToken& link, const std::vector<domain::Task>& tasks) {
  std::string items;
  for (const domain::Task& task : tasks) {
    items += "<li><div class='t'>" + html_escape(task.title) + "</div><div class='d'>" +
             share_when_html(task) + "</div>";
    if (!domain::is_blank(task.note)) items += "<div class='n'>" + html_escape(task.note) + "</div>";
    items += "</li>";
  }
  std::string style;
  for (const auto& rule : kShareStyle)
    style += std::string(rule.selector) + "{" + std::string(rule.declarations) + "}";
  std::string out = "<!doctype html><meta charset=utf-8><title>Tamrisk 分享</title><style>" + style +
                    "</style>";
  out += "<h1>" + std::string(link.scope == "task" ? "一条日程" : "我的日程") + "</h1>";
  out += "<div class='sub'>只读 · 共 " + std::to_string(tasks.size()) + " 条 · 由 Tamrisk 分享</div>";
  out += "<ul>" + items + "</ul>";
  out += kShareTimesScript;
  return out;
}

std::string local_date_text(int64_t instant) {
  std::tm tm{};
  if (!local_parts(instant, tm)) return "（时间未知）";
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d 月 %02d 日", tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string local_time_text(int64_t instant) {
  std::tm tm{};
  if (!local_parts(instant, tm)) return "";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

std::string event_when_text(const domain::Task& task) {
  if (!task.start_at) return "（这条活动还没有定时间）";
  const int64_t start = *task.start_at;
  if (task.all_day) return local_date_text(start) + " · 全天";
  if (task.end_at)
    return local_date_text(start) + " " + local_time_text(start) + " – " + local_time_text(*task.end_at);
  return local_date_text(start) + " " + local_time_text(start);
}

std::string take_third_string(const domain::User& user) { return user.display_name; }

store::Result<std::string> invitee_name(pool::PooledConn& conn, std::string_view user_id,
                                        std::string_view email) {
  std::optional<domain::User> user = TRY(auth::user_by_id(conn, user_id));
  return user ? take_third_string(*user) : std::string(email);
}

namespace {

using error::ApiError;
using error::from_store_error;

std::string page(std::string_view title, std::string_view heading, std::string_view paragraph = {},
                 std::string_view paragraph_style = "color:#5F5E5B;line-height:1.7") {
  return html_page(title, answer_body(heading, paragraph, paragraph_style));
}


}  // namespace

store::Result<std::string> accept_task_invite(pool::PooledConn& conn,
                                              const domain::TaskInvite& invite,
                                              std::string_view member_name,
                                              std::optional<std::string_view> colour) {
  std::string member_id;
  if (colour) {
    std::optional<domain::Member> live = find_live_member_named(TRY(members::list(conn)), member_name);
    if (live) {
      member_id = live->id;
    } else {
      domain::Member member;
      member.id = domain::new_id();
      member.display_name = std::string(member_name);
      member.kind = domain::MemberKind::Human;
      member.color = std::string(*colour);
      member.visible = true;
      TRY_STATUS(members::insert(conn, member));
      member_id = member.id;
    }
  } else {
    member_id = TRY(members::find_or_create_named(conn, member_name));
  }
  // A task that get does not see (missing or deleted) gets no participant
  // rows: writing its list from nothing would drop the rows it still holds.
  if (std::optional<domain::Task> task = TRY(tasks::get(conn, invite.task_id))) {
    std::vector<std::string> participants = std::move(task->participants);
    if (std::ranges::find(participants, member_id) == participants.end()) {
      participants.push_back(member_id);
      TRY_STATUS(tasks::replace_participants(conn, invite.task_id, participants));
    }
  }
  TRY(task_invite::decide(conn, invite.id, "accepted"));
  return member_id;
}

namespace {

// The invitation as it stands now; `now` and the checks that decide the page
// come from the caller.
template <class Row, class Find>
error::ApiResult<std::optional<Row>> find_row(const pool::Store& store, Find find) {
  auto conn = pool::read_conn(store);
  if (!conn) return std::unexpected(from_store_error(conn.error()));
  auto found = find(*conn);
  if (!found) return std::unexpected(from_store_error(found.error()));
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
error::ApiResult<std::string> answer_page(const server::AppState& state, std::string_view token, bool accept) {
  using Row = typename Kind::Row;
  auto find = [&](pool::PooledConn& conn) { return Kind::find(conn, token); };
  auto first = find_row<Row>(state.store, find);
  if (!first) return std::unexpected(first.error());
  if (!*first) return page("邀请无效", "这个链接不对");
  if (!Kind::pending(**first)) return page("已处理", Kind::kHandled);
  if (auto expired = Kind::expired_page(**first, store::now_ms(state.store))) return std::move(*expired);

  auto conn = pool::write_conn(state.store);
  if (!conn) return std::unexpected(from_store_error(conn.error()));
  auto tx = sqlite::Transaction::begin(conn->conn());
  if (!tx) return std::unexpected(from_store_error(tx.error()));
  // Read again where the answer is written: an answer that came in since
  // (another window, a mail reply) has decided it, and this one changes nothing.
  auto again = find(*conn);
  if (!again) return std::unexpected(from_store_error(again.error()));
  if (!*again || !Kind::pending(**again)) return page("已处理", Kind::kHandled);
  auto decided = accept ? Kind::accept(*conn, **again) : Kind::decline(*conn, **again, token);
  if (!decided) return std::unexpected(from_store_error(decided.error()));
  if (auto c = tx->commit(); !c) return std::unexpected(from_store_error(c.error()));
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
    const std::string name = TRY(invitee_name(conn, invite.user_id, invite.email));
    TRY(accept_task_invite(conn, invite, name));
    return Decided{page("已参加", "好，" + html_escape_text(name) + " 会去", "你已经出现在这条活动的参与者里了。"),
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
    const std::string name = TRY(invitee_name(conn, row.request.user_id, row.request.email));
    TRY(members::find_or_create_named(conn, name));
    TRY(join_request::decide(conn, row.request.id, "accepted"));
    return Decided{page("已加入", "欢迎，" + html_escape_text(name),
                        "你已经加入了这个工作区。回到一起用 Tamrisk 的那台电脑上，打开应用就能看到彼此了。"),
                   "「" + name + "」通过邮件同意了加入请求"};
  }
};

}  // namespace

error::ApiResult<std::string> task_invite_answer_page(const server::AppState& state,
                                                      std::string_view token, bool accept) {
  return answer_page<TaskInviteKind>(state, token, accept);
}

error::ApiResult<std::string> join_link_answer_page(const server::AppState& state,
                                                    std::string_view token, bool accept) {
  return answer_page<JoinRequestKind>(state, token, accept);
}

void log_share_view(const server::AppState& state, std::string_view share_id,
                    std::string_view token, std::string_view note) {
  if (!rate_limit_hit("share-log:" + std::string(token), 1, state.store.clock)) return;
  auto conn = pool::write_conn(state.store);
  if (!conn) return;
  (void)share::log_event(*conn, share_id, "view", std::nullopt, note);
}

}  // namespace tamrisk::routes
