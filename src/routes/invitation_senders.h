// The two invitation senders.
//
// POST /api/tasks/{id}/invites invites one account to a task the caller
// created (or that has no creator) and that is not private: by mail (the
// default: the account is found by address, the mail carries accept and
// decline links to /e/<token>) or, with deliver "internal", in the
// application only (the account behind a calendar member, nothing sent).
//
// POST /api/members/invite lets the owner add a person by address: an
// existing account gets a join request and a confirmation letter with links
// to /r/<token>; an unknown address gets a 7-day sign-up code and a letter
// with the sign-up link "/?invite=<code>".
//
// Mail is best effort: the invitation row is written first, and a missing
// key or a failed send only shows in the answer's "mailed" and note. No
// store connection is held while the mail is on its way. Links are built on
// "http://" + the request's Host header (visible ASCII only), else on
// http://127.0.0.1:8787.
#pragma once

#include <string>
#include <string_view>

#include "api/account_bodies.h"
#include "json/value.h"
#include "server/app_state.h"
#include "server/http.h"
#include "server/api_error.h"

namespace tamrisk::routes {

// {"id", "mailed", "note", "status": "pending"}.
error::ApiResult<json::Value> send_task_invites(const server::AppState& state, server::Request& request,
                                                std::string_view task_id, const api::TaskInviteBody& body);
server::Response invite_to_task(const server::AppState& state, server::Request& request);

// {"kind": "pending", "mailNote", "mailed", "note", "requestId"} for an
// account, {"code", "expiresAt", "kind": "invite", "mailed", "note"} for a
// sign-up.
error::ApiResult<json::Value> invite_tamrisker(const server::AppState& state, server::Request& request,
                                               const api::AddTamriskerBody& body);
server::Response invite_collaborator(const server::AppState& state, server::Request& request);

// The base of the answer links: "http://" + Host, or the local default,
// without trailing "/".
std::string invitation_link_base(const server::Headers& headers);

// One answer button of the public task-invitation page: a small form posting
// to /e/<token>/<word>. Token, word and label are HTML-escaped.
std::string invite_button_style(std::string_view token, std::string_view word, std::string_view label,
                                bool muted);

}  // namespace tamrisk::routes
