// GET /api/mail/preview: the task invitation mail ("kind=task", the default)
// or the workspace join-request mail ("kind=join") filled with sample values,
// as a page to look at in a browser; "dark=1" forces the dark-mode colours.
// It reads nothing, sends nothing, needs no session and always answers 200.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

server::Response preview_mail(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
