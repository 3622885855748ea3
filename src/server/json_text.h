// The few JSON texts the server core writes itself (error bodies, health and
// the small {"ok":true} answers): a string quoter that escapes what JSON
// requires and leaves other UTF-8 as it is.
#pragma once

#include <string>
#include <string_view>

namespace tamrisk::server {

std::string json_quote(std::string_view text);

}  // namespace tamrisk::server
