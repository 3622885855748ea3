/*
 * Builds HTML and short texts by joining strings: a framed system page, the share page with its
 * list of tasks, a fixed page for dead links, and days and times in local time. Each instant is in
 * milliseconds and goes through local_parts, which says whether it can be shown; the text
 * functions turn its refusal into an empty or placeholder text. share_page_html escapes the titles
 * and notes it inserts, while html_page and answer_body insert what they get as it is, so their
 * callers escape first. log_share_view is the one function here that reaches the store.
 */
#include "server/pages.h"

#include <ctime>

#include "domain/validate_text.h"
#include "server/rate_limit.h"
#include "store/share.h"

namespace tamrisk {
namespace {

// `&`, `<` and `>` always; the two quotes too where text may stand in an
// attribute.
std::string escape_html(std::string_view text, bool quotes) {
  // Each input character is looked at once, so the "&" of an inserted entity is not escaped again,
  // but text escaped earlier is: "&lt;" becomes "&amp;lt;". Going byte by byte leaves UTF-8 whole,
  // since no byte of a multi-byte character equals one of these five.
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
}  // namespace tamrisk

namespace tamrisk::server {

std::string html_escape_text(std::string_view text) { return escape_html(text, true); }

std::string answer_body(std::string_view heading, std::string_view paragraph,
                        std::string_view paragraph_style) {
  std::string out = "<h1 style=\"font-size:22px;margin:14px 0 8px\">" + std::string(heading) + "</h1>";
  // Without a paragraph its style is dropped too, and the heading stands alone.
  if (!paragraph.empty())
    out += "<p style=\"" + std::string(paragraph_style) + "\">" + std::string(paragraph) + "</p>";
  return out;
}

}  // namespace tamrisk::server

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

// The selectors must fit the markup that share_page_html writes. `pre-wrap` keeps the line breaks
// of a note, which go into the page as plain newlines.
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
  // Rounds down, where plain division would round toward zero: -1500 gives -1 with remainder -500,
  // so -2, the second that holds the instant; -2000 has no remainder and stays -2.
  int64_t seconds = instant / 1000 - (instant % 1000 < 0 ? 1 : 0);
  std::time_t t = static_cast<std::time_t>(seconds);
  // Fills the caller's own `tm`, so requests on several threads share no buffer. It fails when the
  // year does not fit the field.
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
  // No leading zeros, unlike local_date_text: 5 March is "3 月 5 日" here and "03 月 05 日" there. The
  // page's script writes days the same way, so change both together.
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
  // A task without a start shows the dash even if it has an end.
  if (!task.start_at) return "—";
  const int64_t start = *task.start_at;
  // Returned without the `when` span, so the script finds nothing to rewrite.
  if (task.all_day) return share_day(start) + " · 全天";
  std::string text = share_day(start) + " " + share_clock(start);
  std::string data = "data-start='" + std::to_string(start) + "'";
  if (task.end_at) {
    const std::string end_day = share_day(*task.end_at);
    // The end's day appears only when it differs from the start's: "3 月 12 日 13:00 – 14:00", but
    // "3 月 12 日 23:00 – 3 月 13 日 01:00" past midnight.
    text += " – " + (end_day == share_day(start) ? "" : end_day + " ") + share_clock(*task.end_at);
    data += " data-end='" + std::to_string(*task.end_at) + "'";
  }
  // The server's text stays on the page when the script does not run.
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

}  // namespace

// With quotation marks left as they are, the result fits between tags but not inside an attribute;
// html_escape_text is for that.
std::string html_escape(std::string_view text) { return escape_html(text, false); }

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
  // The sum is the exact final length, so the appends below never reallocate.
  out.reserve(kBeforeTitle.size() + title.size() + kBeforeBody.size() + body.size() + kAfterBody.size());
  out += kBeforeTitle;
  out += title;
  out += kBeforeBody;
  out += body;
  out += kAfterBody;
  return out;
}

// Sent with status 200, so a caller cannot tell a dead link by the status.
server::Response link_expired_page() {
  return server::html_response(200, std::string(kLinkExpired));
}

std::string share_page_html(const domain::ShareToken& link, const std::vector<domain::Task>& tasks) {
  std::string items;
  for (const domain::Task& task : tasks) {
    items += "<li><div class='t'>" + html_escape(task.title) + "</div><div class='d'>" +
             share_when_html(task) + "</div>";
    // A blank note leaves out its whole block, and with it the block's top margin.
    if (!domain::is_blank(task.note)) items += "<div class='n'>" + html_escape(task.note) + "</div>";
    items += "</li>";
  }
  std::string style;
  for (const auto& rule : kShareStyle)
    style += std::string(rule.selector) + "{" + std::string(rule.declarations) + "}";
  std::string out = "<!doctype html><meta charset=utf-8><title>Tamrisk 分享</title><style>" + style +
                    "</style>";
  // Only the scope "task" gets the heading for a single entry; every other value gets the general
  // one.
  out += "<h1>" + std::string(link.scope == "task" ? "一条日程" : "我的日程") + "</h1>";
  out += "<div class='sub'>只读 · 共 " + std::to_string(tasks.size()) + " 条 · 由 Tamrisk 分享</div>";
  out += "<ul>" + items + "</ul>";
  // Must follow the list: the script runs as soon as it is parsed and finds only the spans already
  // above it.
  out += kShareTimesScript;
  return out;
}

std::string local_date_text(int64_t instant) {
  std::tm tm{};
  if (!local_parts(instant, tm)) return "（时间未知）";
  // In UTF-8 the usual text takes 13 bytes, as each of the two Chinese characters needs three.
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
  // Only the clock time of the end is written, without its day, unlike in share_when_html.
  if (task.end_at)
    return local_date_text(start) + " " + local_time_text(start) + " – " + local_time_text(*task.end_at);
  return local_date_text(start) + " " + local_time_text(start);
}

// The name comes back unescaped; a page that shows it has to escape it.
std::string take_third_string(const domain::User& user) { return user.display_name; }

void log_share_view(const server::AppState& state, std::string_view share_id,
                    std::string_view token, std::string_view note) {
  // With a limit of 1 only the first view in a minute goes on, so repeated views return before a
  // write connection is asked for. The prefix keeps this count apart from other uses of the same
  // token in the shared limiter.
  if (!rate_limit_hit("share-log:" + std::string(token), 1, state.store.clock)) return;
  auto conn = pool::write_conn(state.store);
  // The hit is already counted here, so when no connection is had, later views in that minute are
  // not recorded either.
  if (!conn) return;
  (void)share::log_event(*conn, share_id, "view", std::nullopt, note);
}

}  // namespace tamrisk::routes
