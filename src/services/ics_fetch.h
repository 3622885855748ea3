// Fetching a subscribed calendar over HTTP or HTTPS through the program's
// HTTP client (services/http_client.h).
//
// Every hop is put through the address check before it is requested:
// redirects are followed by hand (at most max_redirects), and the address the
// client actually connects to is judged by the same policy, and pinned to
// the addresses the check resolved, so a name that resolves differently the
// second time (DNS rebinding) cannot reach a forbidden address. Proxies are
// not used: through one, the connected address would say nothing about the
// feed's. The body is capped at max_body bytes twice: by the declared length
// before reading and by the bytes actually read.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "services/address_check.h"
#include "store/store_error.h"

namespace tamrisk::ics {

inline constexpr size_t kMaxFeedBytes = 16 * 1024 * 1024;

struct FetchOptions {
  AddressRules rules;
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  int max_redirects = 3;
  size_t max_body = kMaxFeedBytes;
};

inline constexpr std::string_view kUserAgent = "Tamrisk/0.1 (+https://github.com/)";

// The feed's text (valid UTF-8 containing "BEGIN:VCALENDAR"), or the failure
// with the messages of the subscription fetch.
store::Result<std::string> fetch_feed(std::string_view address, const FetchOptions& options = {});

}  // namespace tamrisk::ics
