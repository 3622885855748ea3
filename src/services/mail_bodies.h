// The bodies of the three invitation mails and the preview page built from
// them. The task invitation and the workspace join request come as HTML and
// as plain text; both print the receipt line "回执编号 [tamrisk:<code>]" that
// a reply quotes so the reply reader (services/inbox/reply.h) can find the
// invitation again, the code being the first 12 characters of the token. The
// sign-up invitation is a short HTML letter with the invite code.
//
// Every text placed into HTML goes through html_escape first (names,
// addresses, title, times, place, links, code); the plain-text bodies carry
// the values as they are. The HTML bodies mark their parts with "tk-" classes
// so one style sheet can recolour them in dark mode. Dates and times are
// shown in the machine's time zone. All are pure functions of their
// arguments (the join request also of the moment it is composed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamrisk::mail {

// "&", "<", ">", '"' and "'" as entities; everything else unchanged.
std::string html_escape(std::string_view text);
// The last non-empty path piece of the link before any "?", cut to 12 characters.
std::string receipt_code(std::string_view link);
// "%Y-%m-%d" and "%H:%M" in local time; "—" for no instant or one out of range.
std::string fmt_date(std::optional<int64_t> instant);
std::string fmt_time(std::optional<int64_t> instant);

struct TaskMail {
  std::string inviter_name;
  std::string inviter_email;
  std::string workspace;
  std::string title;
  std::string when_text;  // the task's readable time
  std::optional<int64_t> start_at;
  std::optional<int64_t> end_at;
  bool all_day = false;
  std::string place;
};

std::string task_invite_html(const TaskMail& mail, std::string_view accept_link,
                             std::string_view decline_link);
std::string task_invite_text(const TaskMail& mail, std::string_view page_link);

struct JoinMail {
  std::string inviter_name;
  std::string inviter_email;
  std::string workspace;
};

// `composed_at` sets the validity date shown: seven days later, local.
std::string join_invite_html(const JoinMail& mail, std::string_view accept_link,
                             std::string_view decline_link, int64_t composed_at);
std::string join_invite_text(const JoinMail& mail, std::string_view page_link);

std::string join_code_html(std::string_view signup_link, std::string_view code,
                           std::string_view inviter_name);

// The dark-mode rules applied unconditionally (the preview's dark switch).
extern const std::string_view kDarkOverride;
// The task ("task") or join-request ("join") HTML body with sample values;
// any other kind gives a one-line error page.
std::string preview_page(std::string_view kind, bool dark, int64_t now_ms);

}  // namespace tamrisk::mail
