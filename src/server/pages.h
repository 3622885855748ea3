// The server's own HTML pages for people without an account: the page shell
// of the invitation answers, the share page, the page of a dead share link,
// and the time texts of a task that invitation mails and pages show; beside
// them the record of a share page's view. Human times use the computer's
// local time zone; the share page's script writes its times again in the
// viewer's zone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "domain/account.h"
#include "domain/share.h"
#include "server/app_state.h"
#include "domain/task.h"
#include "server/http.h"

namespace tamrisk::server {

// routes::html_escape, and '"' → "&quot;", "'" → "&#39;": for every text of a
// person (names, titles) on the invitation pages, where it may also stand in
// an attribute one day.
std::string html_escape_text(std::string_view text);

// The card body of an invitation answer: a heading and, when given, a
// paragraph (texts are HTML already).
std::string answer_body(std::string_view heading, std::string_view paragraph = {},
                        std::string_view paragraph_style = "color:#5F5E5B;line-height:1.7");

}  // namespace tamrisk::server

// The pages' names in the routes, declared on the server's floor.
namespace tamrisk::routes {

// "&" → "&amp;", "<" → "&lt;", ">" → "&gt;"; quotation marks stay.
std::string html_escape(std::string_view text);

// The whole page around a card holding `body` (HTML); the title gets
// " · Tamrisk" appended.
std::string html_page(std::string_view title, std::string_view body);

// The page of a share link that no longer opens (or never did).
server::Response link_expired_page();
// The read-only page of a share link's tasks.
std::string share_page_html(const domain::ShareToken& link, const std::vector<domain::Task>& tasks);

// "%m 月 %d 日" and "%H:%M" in local time; "（时间未知）" and "" when the
// instant cannot be shown.
std::string local_date_text(int64_t instant);
std::string local_time_text(int64_t instant);
// A task's day and times as those texts write them, or that it has no time yet.
std::string event_when_text(const domain::Task& task);

// Records a share-link view at most once a minute per token; never fails.
void log_share_view(const server::AppState& state, std::string_view share_id,
                    std::string_view token, std::string_view note);

// The name an account goes by where an invitation is answered: its display
// name.
std::string take_third_string(const domain::User& user);

}  // namespace tamrisk::routes
