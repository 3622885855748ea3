/*
 * Builds the HTML and plain-text bodies of the invitation mails, and a sample page from the same
 * builders. Each HTML builder escapes its inputs once into locals; the small helpers only join
 * finished fragments, so raw text must not reach them. The task and join builders collect a card
 * from pills, blocks, rows and buttons, take the receipt code from the accept link, and hand the
 * card to frame, which adds head, dark rules and footer. The sign-up letter writes its whole page
 * alone. Instants are milliseconds since 1970 and become local calendar parts in one place,
 * local_parts.
 */
#include "services/mail_bodies.h"

#include <cstdio>
#include <ctime>

#include "domain/validate_text.h"
#include "server/pages.h"

namespace tamrisk::mail {

namespace {

// Each rule needs !important because the elements carry inline styles, which otherwise win over a
// style sheet. The text is used twice, inside the media query in frame and after "body," in
// kDarkOverrideText, so it must stay a plain list of rules that starts with the .tk-body one.
constexpr std::string_view kDarkRules =
    ".tk-body{background:#111112 !important;}"
    ".tk-card,.tk-block{background:#1C1C1E !important;border-color:#3A3A3C !important;}"
    ".tk-title,.tk-strong,.tk-t1{color:#F2F2F7 !important;}"
    ".tk-text,.tk-t2{color:#C7C7CC !important;}"
    ".tk-dim{color:#A1A1A6 !important;}"
    ".tk-soft{background:#2C2C2E !important;border-color:#48484A !important;}"
    ".tk-soft a,.tk-soft span{color:#F2F2F7 !important;}"
    ".tk-rule{border-color:#3A3A3C !important;}";

constexpr std::string_view kNotice = "Tamrisk 在你自己的电脑上运行";

// Splits an instant into local calendar parts. On false, out must not be read; the callers show a
// dash instead.
bool local_parts(int64_t instant, std::tm& out) {
  // Floor division, so an instant before 1970 lands in the right second.
  int64_t seconds = instant / 1000;
  // Division rounds toward zero: -1 gives 0 with remainder -1, and the step down makes it second
  // -1, the last one before 1970.
  if (instant % 1000 < 0) --seconds;
  const std::time_t t = static_cast<std::time_t>(seconds);
  // Where time_t is narrower than 64 bits the cast can change the value; comparing it with the
  // original catches that.
  if (static_cast<int64_t>(t) != seconds) return false;
  if (!::localtime_r(&t, &out)) return false;
  // tm_year counts from 1900. Holding the year to 0 through 9999 keeps "%04d" at four digits, so a
  // date is always 10 characters and fits the caller's buffer.
  const int64_t year = static_cast<int64_t>(out.tm_year) + 1900;
  return year >= 0 && year <= 9999;
}

std::string pill(std::string_view label) {
  return "<span style=\"display:inline-block;font-size:12px;color:#2383E2;border:1px solid #BBD5F7;"
         "border-radius:99px;padding:3px 10px;\">" +
         std::string(label) + "</span>";
}

// Links and labels are HTML already.
std::string buttons(std::string_view accept, std::string_view accept_label, std::string_view decline,
                    std::string_view decline_label, std::string_view margin_top) {
  // margin_top goes into the style as it is, so it must bring its own unit: the callers give
  // "20px" or "0".
  std::string out = "<table role=\"presentation\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" style=\"margin-top:";
  out += margin_top;
  out += ";\"><tr>"
         "<td style=\"background:#2383E2;border-radius:8px;\"><a href=\"";
  out += accept;
  out += "\" style=\"display:inline-block;padding:12px 26px;font-size:15px;font-weight:500;color:#FFFFFF;"
         "text-decoration:none;\">";
  out += accept_label;
  out += "</a></td><td style=\"width:10px;\"></td>"
         "<td class=\"tk-soft\" style=\"background:#FFFFFF;border:1px solid #CFCECB;border-radius:8px;\"><a href=\"";
  out += decline;
  // 11px of padding plus the cell's 1px border equals the 12px above the accept label, which keeps
  // the two labels level.
  out += "\" style=\"display:inline-block;padding:11px 22px;font-size:15px;color:#37352F;text-decoration:none;\">";
  out += decline_label;
  out += "</a></td></tr></table>";
  return out;
}

std::string view_link(std::string_view link) {
  return "<div style=\"margin-top:14px;\"><a href=\"" + std::string(link) +
         "\" style=\"font-size:14px;color:#2383E2;text-decoration:none;\">在 Tamrisk 里查看</a></div>";
}

// The value is inserted as HTML, which lets the inviter's row pass the span built by person. Plain
// values must arrive escaped.
std::string detail_row(std::string_view label, std::string_view value) {
  return "<div style=\"margin-top:12px;\"><div class=\"tk-dim\" style=\"font-size:12px;color:#6F6E6B;\">" +
         std::string(label) + "</div><div class=\"tk-t1\" style=\"font-size:15px;color:#111;margin-top:2px;\">" +
         std::string(value) + "</div></div>";
}

// The angle brackets around the address are written as entities, since bare ones would make a mail
// program read the address as a tag.
std::string person(std::string_view name, std::string_view email) {
  return std::string(name) + "&nbsp;<span class=\"tk-dim\" style=\"font-size:13px;color:#6F6E6B;\">&lt;" +
         std::string(email) + "&gt;</span>";
}

// The bracketed form is spelled out again in both plain-text bodies. Change all three together, or
// a reply to one form may no longer be matched to its invitation.
std::string receipt_line(std::string_view code) {
  return "<div class=\"tk-dim\" style=\"margin-top:18px;font-size:11px;color:#8A8985;\">回执编号 [tamrisk:" +
         std::string(code) + "]（请保留在回复里，用来对上这条邀请）</div>";
}

// Leaves its div open: the caller must add the closing tag after the content, or everything that
// follows ends up inside the block.
std::string block_open(std::string_view margin_top) {
  return "<div class=\"tk-block\" style=\"margin-top:" + std::string(margin_top) +
         ";background:#FFFFFF;border:1px solid #E3E2DF;border-radius:10px;padding:16px 18px;\">";
}

std::string time_cell(std::string_view label, std::string_view big, std::string_view small) {
  return "<div class=\"tk-dim\" style=\"font-size:12px;color:#6F6E6B;\">" + std::string(label) +
         "</div><div class=\"tk-t1\" style=\"font-size:22px;font-weight:600;color:#111;line-height:1.3;"
         "margin-top:4px;\">" +
         std::string(big) + "</div><div class=\"tk-dim\" style=\"font-size:13px;color:#6F6E6B;\">" +
         std::string(small) + "</div>";
}

// The page around a card: head with the dark-mode query, preheader, brand
// header, the card, and the footer with its two lines of the mail's own.
std::string frame(std::string_view title, std::string_view preheader, std::string_view card,
                  std::string_view footer_first, std::string_view footer_second) {
  // All five arguments go in unchanged as finished HTML, so a "<" from a person's name or a title
  // must already be an entity here.
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">\n"
      "<meta name=\"color-scheme\" content=\"light only\">\n"
      "<meta name=\"supported-color-schemes\" content=\"light only\">\n<title>";
  out += title;
  out += "</title>\n<style>\n@media (prefers-color-scheme: dark) {";
  out += kDarkRules;
  // preview_page searches for this closing head tag to insert its dark rules, so its spelling must
  // stay the same.
  out += "}\n</style>\n</head>\n"
         "<body class=\"tk-body\" style=\"margin:0;padding:0;background:#F7F7F5;\">\n"
         "<div style=\"display:none;max-height:0;overflow:hidden;opacity:0;\">";
  // Hidden in the opened mail but first in the body, so mail programs can pick it up as the
  // preview line of the inbox list.
  out += preheader;
  out += "</div>\n"
         "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
         "style=\"background:#F7F7F5;font-family:-apple-system,Segoe UI,Helvetica,Arial,sans-serif;\">"
         "<tr><td align=\"center\" style=\"padding:32px 16px 8px;\">\n"
         "<table role=\"presentation\" width=\"560\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
         "style=\"width:560px;max-width:100%;\">\n"
         "<tr><td style=\"padding:0 4px 16px;\">"
         "<div style=\"font-size:13px;color:#787774;letter-spacing:0.14em;font-weight:600;\">TAMRISK</div>"
         "<div style=\"font-size:12px;color:#6F6E6B;margin-top:2px;\">和朋友一起安排生活的地方</div>"
         "</td></tr>\n"
         "<tr><td class=\"tk-card\" style=\"background:#FFFFFF;border:1px solid #D9D8D5;border-radius:12px;"
         "padding:28px;text-align:left;\">\n";
  out += card;
  out += "\n</td></tr>\n"
         "<tr><td class=\"tk-dim\" style=\"padding:20px 4px 8px;font-size:12px;line-height:1.9;color:#6F6E6B;\">"
         "<div>";
  out += footer_first;
  out += "</div><div>";
  out += footer_second;
  out += "</div><div class=\"tk-rule\" style=\"border-top:1px solid #E3E2DF;margin-top:12px;padding-top:12px;\">"
         "Tamrisk · 共享日程，共同协作</div><div>";
  out += kNotice;
  out += "　·　这是系统邮件，请勿直接回复。</div></td></tr>\n</table>\n</td></tr></table>\n</body>\n</html>\n";
  return out;
}

// A link without "?" comes back whole: find gives npos, and substr then takes everything.
std::string cut_before_query(std::string_view link) { return std::string(link.substr(0, link.find('?'))); }

}  // namespace

// The dark rules of the mails' own media query, applied whatever the
// reader's setting, with the page's body dark as well.
static const std::string kDarkOverrideText = "<style>body," + std::string(kDarkRules) + "</style>";
// A view into the string above, which must be defined first because initialisation within one
// source file runs top to bottom. Static initialisers in other files must not read it, as the
// order between files is not fixed. The text starts "<style>body,.tk-body{", so the first dark
// rule covers the page's body too.
const std::string_view kDarkOverride = kDarkOverrideText;

// The answer pages escape a person's texts the same way.
std::string html_escape(std::string_view text) { return server::html_escape_text(text); }

// Walks the pieces between slashes and keeps the latest non-empty one, so a trailing slash does no
// harm: "/e/abcdef123456/?act=accept" gives "abcdef123456". An empty link gives an empty code.
std::string receipt_code(std::string_view link) {
  std::string_view path = link.substr(0, link.find('?'));
  std::string_view last;
  size_t start = 0;
  // With "<=" the loop also runs for an empty path or after a trailing slash; that piece is empty
  // and leaves last alone. At the final piece end is path.size(), so start moves one past it and
  // the loop stops.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) last = path.substr(start, end - start);
    start = end + 1;
  }
  size_t pos = 0;
  // Steps over whole characters rather than bytes, so a multi-byte character is not split. A piece
  // shorter than 12 characters is kept whole.
  for (int n = 0; n < 12 && pos < last.size(); ++n) pos += domain::char_length_at(last, pos);
  return std::string(last.substr(0, pos));
}

std::string fmt_date(std::optional<int64_t> instant) {
  std::tm tm{};
  // The check for a value has to come first, because *instant may only be read when there is one.
  if (!instant || !local_parts(*instant, tm)) return "—";
  char buf[32];
  // tm_mon counts from 0: October is stored as 9 and printed as 10.
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return buf;
}

std::string fmt_time(std::optional<int64_t> instant) {
  std::tm tm{};
  if (!instant || !local_parts(*instant, tm)) return "—";
  char buf[16];
  std::snprintf(buf, sizeof buf, "%02d:%02d", tm.tm_hour, tm.tm_min);
  return buf;
}

std::string task_invite_html(const TaskMail& mail, std::string_view accept_link,
                             std::string_view decline_link) {
  // From here on the locals hold HTML and are not escaped again. "A & B" becomes "A &amp; B"; a
  // second pass would turn that into "A &amp;amp; B", and the reader would see the entity.
  const std::string inviter = html_escape(mail.inviter_name);
  const std::string email = html_escape(mail.inviter_email);
  const std::string workspace = html_escape(mail.workspace);
  const std::string title = html_escape(mail.title);
  const std::string when = html_escape(mail.when_text);
  const std::string place = html_escape(mail.place);
  const std::string accept = html_escape(accept_link);
  const std::string decline = html_escape(decline_link);
  // The accept link without its query: "/e/abcdef123456?act=accept" becomes "/e/abcdef123456", the
  // same page with no answer chosen. Escaping leaves "?" alone, so cutting the escaped link works.
  const std::string view = cut_before_query(accept);

  std::string first_cell, second_cell;
  // An all-day task shows the start date alone; second_cell stays empty and end_at is not read.
  if (mail.all_day) {
    first_cell = time_cell("日期", fmt_date(mail.start_at), "全天");
  } else {
    first_cell = time_cell("开始时间", fmt_time(mail.start_at), fmt_date(mail.start_at));
    second_cell = time_cell("结束时间", fmt_time(mail.end_at), fmt_date(mail.end_at));
  }
  std::string card = pill("活动邀请");
  card += "<div class=\"tk-dim\" style=\"margin-top:16px;font-size:14px;color:#6F6E6B;\">" + inviter +
          " 邀请你参加</div>";
  card += "<div class=\"tk-title\" style=\"margin-top:6px;font-size:24px;line-height:1.35;font-weight:600;"
          "color:#111;\">" + title + "</div>";
  card += block_open("20px");
  card += "<div class=\"tk-dim\" style=\"font-size:12px;color:#6F6E6B;\">会议邀请</div>"
          "<table role=\"presentation\" width=\"100%\" cellpadding=\"0\" cellspacing=\"0\" border=\"0\" "
          "style=\"margin-top:8px;\"><tr><td width=\"50%\" valign=\"top\">";
  card += first_cell;
  // The right half stays in the row even when empty, so the date keeps to the left half; only the
  // dividing line is dropped.
  card += mail.all_day ? "</td><td width=\"50%\" valign=\"top\">"
                       : "</td><td width=\"50%\" valign=\"top\" class=\"tk-rule\" "
                         "style=\"border-left:1px solid #E3E2DF;padding-left:12px;\">";
  card += second_cell;
  card += "</td></tr></table></div>";
  card += buttons(accept, "参加", decline, "这次去不了", "20px");
  card += view_link(view);
  card += block_open("20px");
  card += detail_row("时间", when);
  // A place made of nothing but white space gets no row, so no label stands there without a value.
  if (!domain::trim_white_space(place).empty()) card += detail_row("地点", place);
  card += detail_row("发起人", person(inviter, email));
  card += detail_row("工作区", workspace);
  card += "</div>";
  card += "<p class=\"tk-text\" style=\"margin:18px 0 0;font-size:14px;line-height:1.75;color:#37352F;\">"
          "答应之后，这条活动会出现在你的日历里，改动你也能看到。</p>";
  card += "<div class=\"tk-dim\" style=\"margin-top:10px;font-size:12px;color:#6F6E6B;\">"
          "也可以直接回复这封邮件（写「参加」或「去不了」）。受邀信息 7 天内有效。</div>";
  // Read from the escaped link, so the code can go in as HTML. The token must hold no character
  // that html_escape changes, or this code would differ from the one in the plain-text body.
  card += receipt_line(receipt_code(accept));

  return frame(inviter + " 邀请你参加：" + title,
               title + " · " + when + " —— " + inviter + " 邀请你参加。7 天内有效。", card,
               "你收到这封邮件，是因为 " + inviter + " 在 Tamrisk 里邀请了这个邮箱参加活动。",
               "如果这个时间不合适，可以在页面上选「这次去不了」，对方会看到你的回复。");
}

// Takes one page link for both answers, where the HTML body has a link for each. Values go in
// unescaped, since plain text would show entities literally.
std::string task_invite_text(const TaskMail& mail, std::string_view page_link) {
  std::string out = mail.inviter_name + " 邀请你参加：" + mail.title + "（Tamrisk）\n\n";
  out += "时间：" + mail.when_text + "\n";
  if (!mail.place.empty()) out += "地点：" + mail.place + "\n";
  out += "发起人：" + mail.inviter_name + " <" + mail.inviter_email + ">\n";
  out += "工作区：" + mail.workspace + "\n\n";
  out += "参加或婉拒：" + std::string(page_link) + "\n\n";
  out += "答应之后，这条活动会出现在你的日历里。\n\n";
  out += "也可以直接回复这封邮件（写「参加」或「去不了」）。\n\n";
  // page_link must end in the same path piece as the HTML body's accept link, so that both bodies
  // of one mail carry one code.
  out += "回执编号 [tamrisk:" + receipt_code(page_link) + "]\n\n";
  out += "Tamrisk · 共享日程，共同协作\n";
  return out;
}

// Follows the same path as task_invite_html: escape once, fill the card, let frame wrap it. The
// validity date is for display; nothing here enforces it.
std::string join_invite_html(const JoinMail& mail, std::string_view accept_link,
                             std::string_view decline_link, int64_t composed_at) {
  const std::string inviter = html_escape(mail.inviter_name);
  const std::string email = html_escape(mail.inviter_email);
  const std::string workspace = html_escape(mail.workspace);
  const std::string accept = html_escape(accept_link);
  const std::string decline = html_escape(decline_link);
  const std::string view = cut_before_query(accept);

  std::string valid_until = "—";
  std::tm tm{};
  // Seven days are 604,800,000 ms, so a mail composed at noon on 18 October shows "10 月 25 日". If
  // the sum cannot be shown as a date, the dash set above remains.
  if (local_parts(composed_at + 7 * 86'400'000LL, tm)) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d 月 %02d 日", tm.tm_mon + 1, tm.tm_mday);
    valid_until = buf;
  }
  // Serves as page title, card heading and start of the preheader. Its parts are already escaped,
  // so it must not be escaped again.
  const std::string heading = inviter + " 邀请你加入「" + workspace + "」";

  std::string card = pill("工作区邀请");
  card += "<div class=\"tk-title\" style=\"margin-top:16px;font-size:22px;line-height:1.4;font-weight:600;"
          "color:#111;\">" + heading + "</div>";
  card += "<p class=\"tk-text\" style=\"margin:14px 0 0;font-size:15px;line-height:1.75;color:#37352F;\">"
          "Tamrisk 是给自己人用的日历：约饭、约球、约一趟旅行，或者一起把一件事做完。加入之后，你们会在同一张日历上。</p>";
  card += block_open("18px");
  // The two closing tags at the end of this text close the inner div and the one block_open left
  // open.
  card += "<div class=\"tk-dim\" style=\"font-size:12px;color:#6F6E6B;\">加入之后</div>"
          "<div class=\"tk-text\" style=\"margin-top:4px;font-size:14px;line-height:1.9;color:#37352F;\">"
          "· 互相看得到对方什么时候有空，不用来回问<br>"
          "· 活动放到同一张日历上，改了谁都看得见<br>"
          "· 约好的活动里可以直接写东西、放文件</div></div>";
  card += "<div style=\"margin-top:18px;\"></div>";
  card += detail_row("邀请人", person(inviter, email));
  card += detail_row("工作区", workspace);
  card += detail_row("有效期", "7 天（" + valid_until + " 之前）");
  card += "<div class=\"tk-rule\" style=\"margin:22px 0;border-top:1px solid #E3E2DF;height:0;\"></div>";
  // The dividing line above already has a 22px margin, so the buttons add none.
  card += buttons(accept, "同意加入", decline, "婉拒", "0");
  card += view_link(view);
  card += "<div class=\"tk-dim\" style=\"margin-top:10px;font-size:12px;color:#6F6E6B;\">"
          "也可以直接回复这封邮件（写「加入」或「不了」）。</div>";
  card += receipt_line(receipt_code(accept));

  return frame(heading, heading + "——一起排日程、一起做事。7 天内有效。", card,
               "你收到这封邮件，是因为 " + inviter + " 在 Tamrisk 里邀请了这个邮箱。",
               "不想加入的话，直接忽略这封邮件即可 —— 不会发生任何事，也不会再打扰你。");
}

// Without a composition time among its arguments, this body states the seven days only, with no
// end date.
std::string join_invite_text(const JoinMail& mail, std::string_view page_link) {
  std::string out = mail.inviter_name + " 邀请你加入「" + mail.workspace + "」（Tamrisk）\n\n";
  out += "加入之后：\n";
  out += "· 互相看得到对方什么时候有空\n";
  out += "· 活动放到同一张日历上\n";
  out += "· 约好的活动里可以一起写东西、放文件\n\n";
  out += "邀请人：" + mail.inviter_name + " <" + mail.inviter_email + ">\n";
  out += "有效期：7 天\n\n";
  out += "同意或婉拒：" + std::string(page_link) + "\n\n";
  out += "你收到这封邮件，是因为对方在 Tamrisk 里邀请了这个邮箱。\n";
  out += "不想加入就忽略它，不会发生任何事。\n\n";
  out += "也可以直接回复这封邮件（写「加入」或「不了」）。\n\n";
  out += "回执编号 [tamrisk:" + receipt_code(page_link) + "]\n\n";
  out += "Tamrisk · 共享日程，共同协作\n";
  return out;
}

// Uses neither frame nor the "tk-" classes, so the dark rules do not touch this letter, and it
// prints no receipt line.
std::string join_code_html(std::string_view signup_link, std::string_view code,
                           std::string_view inviter_name) {
  const std::string link = html_escape(signup_link);
  const std::string escaped_code = html_escape(code);
  const std::string inviter = html_escape(inviter_name);
  std::string out =
      "<!DOCTYPE html><html><body style=\"margin:0;background:#F7F7F5;"
      "font-family:-apple-system,Segoe UI,Helvetica,Arial,sans-serif;color:#37352F;\">"
      "<div style=\"max-width:520px;margin:40px auto;background:#FFFFFF;border:1px solid #E9E9E7;"
      "border-radius:10px;padding:32px;\">"
      "<div style=\"font-size:13px;color:#787774;letter-spacing:0.06em;\">TAMRISK</div>"
      "<h1 style=\"font-size:22px;font-weight:600;margin:12px 0;\">";
  out += inviter + " 邀请你一起用 Tamrisk</h1>";
  out += "<p style=\"font-size:15px;line-height:1.7;color:#5F5E5B;\">"
         "Tamrisk 是一个一起排日程、一起做事的工作台。点下面的按钮用邀请码加入：</p>";
  out += "<p><a href=\"" + link +
         "\" style=\"display:inline-block;background:#2383E2;color:#FFFFFF;padding:10px 18px;"
         "border-radius:8px;font-size:15px;text-decoration:none;\">用邀请码加入</a></p>";
  out += "<p style=\"font-size:13px;color:#787774;\">邀请码：<code style=\"background:#F1F1EF;"
         "padding:2px 6px;border-radius:4px;\">" + escaped_code + "</code>（7 天内有效）</p>";
  out += "<p style=\"font-size:13px;color:#9B9A97;line-height:1.6;\">这个工作区跑在 " + inviter +
         " 自己的电脑上，不走公网 —— 你们要在同一个私有网络里才连得上。</p>";
  out += "</div></body></html>";
  return out;
}

std::string preview_page(std::string_view kind, bool dark, int64_t now_ms) {
  constexpr std::string_view kBase = "http://127.0.0.1:1";
  // Exactly 12 characters long, so the sample receipt line shows the whole token.
  constexpr std::string_view kToken = "abcdef123456";
  constexpr std::string_view kInviterEmail = "jia@example.com";
  std::string page;
  if (kind == "task") {
    TaskMail sample{"甲", std::string(kInviterEmail), "Tamrisk", "周六一起去爬山", "10 月 18 日 18:45 – 20:45",
                    1792301100000, 1792308300000, false, "香山公园东门"};
    const std::string link = std::string(kBase) + "/e/" + std::string(kToken);
    page = task_invite_html(sample, link + "?act=accept", link + "?act=decline");
  } else if (kind == "join") {
    JoinMail sample{"甲", std::string(kInviterEmail), "Tamrisk"};
    const std::string link = std::string(kBase) + "/r/" + std::string(kToken);
    page = join_invite_html(sample, link + "?act=accept", link + "?act=decline", now_ms);
  } else {
    // Leaves before the dark step, as this one-line answer has no head to insert rules into.
    return "<h1>kind 只能是 join / task</h1>";
  }
  if (dark) {
    // Inserting just before the closing head tag puts the override after frame's own style block.
    // Escaped sample texts cannot contain the tag, so the first match is the real one.
    if (size_t at = page.find("</head>"); at != std::string::npos)
      page.insert(at, kDarkOverride);
  }
  return page;
}

}  // namespace tamrisk::mail
