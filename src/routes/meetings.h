// POST /api/tasks/{id}/feishu-meeting reserves a Feishu video meeting valid
// until the task ends (at most 30 days ahead) and stores its number, link
// and reservation id on the task; POST .../feishu-meeting/cancel cancels
// that reservation at Feishu and clears the three. The task is loaded under
// the visibility rule of the task routes; no store connection is held while
// Feishu is asked, and Feishu's failures are answered as BadGateway with
// their causes.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

server::Response reserve_feishu_meeting(const server::AppState& state, server::Request& request);
server::Response cancel_feishu_meeting(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
