// Which addresses the main window's page may load. The window shows the local
// server (or, in join mode, another installation's server); the page may move
// to about: pages, to any loopback host, and to the window address's own host
// on any port. Everything else is refused (the shell hands http and https
// addresses to the system opener instead).
//
// Hosts are cut out of addresses the way the web view's URL parser does
// (WHATWG rules for http and https: backslashes end the authority, the last
// "@" ends the user info, tabs and line breaks are dropped), so a crafted
// address cannot show one host to this rule and another to the web view.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace tamrisk::main {

struct WebAddress {
  std::string scheme;  // lower case
  std::string host;    // lower case for http/https; "[...]" kept for IPv6; may be empty
};

// Parses an absolute address. The error is the parser's reason, in English.
std::expected<WebAddress, std::string> parse_web_address(std::string_view address);

// The host the navigation rule compares against, or the start-up failure
// "窗口 URL 不合法：" followed by the reason.
std::expected<std::string, std::string> window_host(std::string_view window_address);

bool navigation_allowed(std::string_view target, std::string_view window_host);

}  // namespace tamrisk::main
