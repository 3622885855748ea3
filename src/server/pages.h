// The server's own HTML pages for people without an account: the page shell
// of the invitation answers, the share page, the page of a dead share link,
// and the time texts of a task that invitation mails and pages show. Human
// times use the computer's local time zone; the share page's script writes
// its times again in the viewer's zone.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/account.h"
#include "domain/share.h"
#include "server/app_state.h"
#include "server/api_error.h"
#include "domain/task.h"
#include "domain/task_invite.h"
#include "server/http.h"

namespace tamrisk::routes {

// "&" → "&amp;", "<" → "&lt;", ">" → "&gt;"; quotation marks stay.
std::string html_escape(std::string_view text);
// html_escape, and '"' → "&quot;", "'" → "&#39;": for every text of a person
// (names, titles) on the invitation pages, where it may also stand in an
// attribute one day.
std::string html_escape_text(std::string_view text);

// The whole page around a card holding `body` (HTML); the title gets
// " · Tamrisk" appended.
std::string html_page(std::string_view title, std::string_view body);
// The card body of an invitation answer: a heading and, when given, a
// paragraph (texts are HTML already).
std::string answer_body(std::string_view heading, std::string_view paragraph = {},
                        std::string_view paragraph_style = "color:#5F5E5B;line-height:1.7");

server::Response link_expired_page();
std::string share_page_html(const domain::ShareToken& link, const std::vector<domain::Task>& tasks);

// "%m 月 %d 日" and "%H:%M" in local time; "（时间未知）" and "" when the
// instant cannot be shown.
std::string local_date_text(int64_t instant);
std::string local_time_text(int64_t instant);
std::string event_when_text(const domain::Task& task);

// The result page of an invitation link, carrying the answer out. Unknown,
// decided and expired links are pages, not errors; only store failures are.
// Everything after the checks runs on the one write connection, so two
// answers to one link run one after the other and create one member.
error::ApiResult<std::string> task_invite_answer_page(const server::AppState& state,
                                                      std::string_view token, bool accept);
error::ApiResult<std::string> join_link_answer_page(const server::AppState& state,
                                                    std::string_view token, bool accept);

// The one way an invitation is accepted (answer page, application, mail
// reply). Runs on the write connection inside the caller's transaction, for
// an invitation the caller has just read there as still pending: the live
// member named `member_name` (made when missing: in `colour`, or the
// palette's colour by the member count) joins the task's participants once,
// and the invitation becomes "accepted". A task that is missing or deleted
// keeps its participant rows as they are. Answers the member's id.
store::Result<std::string> accept_task_invite(pool::PooledConn& conn,
                                              const domain::TaskInvite& invite,
                                              std::string_view member_name,
                                              std::optional<std::string_view> colour = {});

// Records a share-link view at most once a minute per token; never fails.
void log_share_view(const server::AppState& state, std::string_view share_id,
                    std::string_view token, std::string_view note);

std::string take_third_string(const domain::User& user);
// The name an invitee goes by: the display name of the account `user_id`, or
// the invitation's `email` when that account is gone.
store::Result<std::string> invitee_name(pool::PooledConn& conn, std::string_view user_id,
                                        std::string_view email);

}  // namespace tamrisk::routes
