// The server's own routes: GET /api/health, which anyone may call to learn
// that the server is up, and POST /api/open-url, which hands an http, https or
// mailto link to the desktop's URL handler (the window's page cannot open the
// user's browser itself).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

// Starts the program that opens a link, with the link as one argument, and
// does not wait for it; the error text when it cannot be started.
using LinkOpener = std::function<std::expected<void, std::string>(const std::string& link)>;

// Whether a trimmed link may be opened: "http://", "https://", or "mailto:"
// without a line break (byte for byte, so case matters).
bool is_openable_link(std::string_view link);

server::Response health(const server::AppState& state, server::Request& request);
server::Response open_url(const server::AppState& state, server::Request& request);
// open_url with the given opener in place of the desktop's (platform::open_link).
server::Response open_url_with(const LinkOpener& opener, server::Request& request);

}  // namespace tamrisk::routes
