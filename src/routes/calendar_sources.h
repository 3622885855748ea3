// Subscribed calendars: the list of sources, adding one (its address checked
// before anything is stored), removing one with every task it brought, and
// syncing one now. Sources belong to the whole workspace; the session guard
// alone decides who may read or write them.
//
// A sync fetches the feed while holding no connection and imports it on the
// write connection in one transaction (ics::refresh_calendar_source). The
// `_with` forms take the address rules and fetch options explicitly, so a test
// can reach a feed server on the loopback interface; the routes pass the
// defaults, which refuse it.
#pragma once

#include "server/app_state.h"
#include "server/http.h"
#include "services/ics_fetch.h"

namespace tamrisk::routes {

server::Response list_calendar_sources(const server::AppState& state, server::Request& request);
server::Response create_calendar_source(const server::AppState& state, server::Request& request);
server::Response delete_calendar_source(const server::AppState& state, server::Request& request);
server::Response sync_calendar_source(const server::AppState& state, server::Request& request);

server::Response create_calendar_source_with(const server::AppState& state,
                                             server::Request& request,
                                             const ics::AddressRules& rules);
server::Response sync_calendar_source_with(const server::AppState& state,
                                           server::Request& request,
                                           const ics::FetchOptions& options);

}  // namespace tamrisk::routes
