// The public pages that the links of invitation mails open: "/e/{token}"
// for a task invitation and "/r/{token}" for a workspace join request, each
// with its two form answers. The token alone admits the visitor (the paths
// lie outside the session guard); the pages only read, and only the token's
// own row is shown. The answer pages below carry the answers out, accepting
// a task invitation the way the application and mail replies do
// (services/invitations.h).
//
// The pages work without scripts: each answer is a form with a button. A
// link that names an answer ("?act=accept" or "?act=decline") adds a short
// script that presses that form's button for the visitor.
#pragma once

#include <string>
#include <string_view>

#include "server/api_error.h"
#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

// The result page of an invitation link, carrying the answer out. Unknown,
// decided and expired links are pages, not errors; only store failures are.
// Everything after the checks runs on the one write connection, so two
// answers to one link run one after the other and create one member.
error::ApiResult<std::string> task_invite_answer_page(const server::AppState& state,
                                                      std::string_view token, bool accept);
error::ApiResult<std::string> join_link_answer_page(const server::AppState& state,
                                                    std::string_view token, bool accept);

// The paragraph "正在确认…" shown while the page submits an answer by itself.
std::string confirming_html();

server::Response task_invite_page(const server::AppState& state, server::Request& request);
server::Response task_invite_accept_post(const server::AppState& state, server::Request& request);
server::Response task_invite_decline_post(const server::AppState& state, server::Request& request);

server::Response join_invite_page(const server::AppState& state, server::Request& request);
server::Response join_accept_post(const server::AppState& state, server::Request& request);
server::Response join_decline_post(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
