// The standard reason phrases of HTTP statuses, the one table the program
// writes them from: the server's log lines and every outgoing request's
// failure texts ("404 Not Found").
#pragma once

#include <string_view>

namespace tamrisk::server {

// "Not Found" for 404; "" for a status without a standard phrase.
std::string_view reason_phrase(long status);

}  // namespace tamrisk::server
