// Share links: the signed-in routes that create, list and revoke them and
// read their event log, and the two public routes behind a link's token, the
// read-only page and the iCalendar feed.
//
// The public routes sit outside "/api/", so the token is their only
// credential. Page and feed reads of one token share one budget of 120 a
// minute in the process-wide limiter, counted before the store is touched; a
// token longer than any the store issues is refused before it becomes a
// limiter key. A view is logged at most once a minute per token.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

inline constexpr uint32_t kShareReadsPerMinute = 120;
// Tokens are 48 hexadecimal digits.
inline constexpr size_t kMaxShareTokenLength = 48;

server::Response create_share(const server::AppState& state, server::Request& request);
server::Response list_shares(const server::AppState& state, server::Request& request);
server::Response list_share_events(const server::AppState& state, server::Request& request);
server::Response revoke_share(const server::AppState& state, server::Request& request);

server::Response share_page(const server::AppState& state, server::Request& request);
server::Response share_ics_feed(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
