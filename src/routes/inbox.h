// The inbox of an invitation's sender: GET /api/inbox/events lists the task
// invitations and join requests the caller sent that were decided after
// `since`, and the mail replies to them, newest first; the page polls it with
// the previous answer's `now`. POST /api/mail/simulate feeds a made-up reply
// mail through the same reply reader and decision as a mail the IMAP poller
// fetched; it answers only while TAMRISK_MAIL_SIM is exactly "1".
#pragma once

#include <cstdint>
#include <string_view>

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

// The sender of a simulated reply that names none.
inline constexpr std::string_view kSimulatedSender = "simulator@tamrisk.test";

// A signed decimal with an optional "+"; anything else reads as 0.
int64_t parse_since(std::string_view text);

server::Response inbox_events(const server::AppState& state, server::Request& request);
server::Response simulate_mail(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
