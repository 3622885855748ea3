// The rules that decide which relay addresses the sync group may use, read
// through the URL reader of domain/url.h.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/store_error.h"

namespace tamrisk::sync {

// Checks a relay address against the rules and the allow-list text of
// TAMRISK_RELAY_ALLOWED_HOSTS as the caller read it (none when the variable is
// not set).
// The text is read as UTF-8 with invalid sequences replaced, so a garbled
// list still restricts instead of letting every relay through.
//
// Answers the address as the URL reader writes it out, which is what a
// request to the relay must be built from: an HTTP client reads the text as
// given its own way ("http://localhost\@10.0.0.5/" is the host localhost
// here and 10.0.0.5 to curl), so it could reach a host these rules never
// judged.
store::Result<std::string> check_relay_url_against(std::string_view url,
                                                   std::optional<std::string_view> allowed_hosts);

}  // namespace tamrisk::sync
