// What the computer's zone file says of its far side: the C library reads
// the zone from the TZif file the TZ variable names (/etc/localtime when it
// is unset), and past the file's last change it follows the rule text at
// the file's end. A rule without daylight saving ("CST-8") keeps one offset
// for ever from that change on.
#pragma once

#include <cstdint>
#include <optional>

namespace tamrisk::platform {

// The first second (since 1970) from which the zone `tz` (the TZ variable's
// text; null when it is unset) keeps one offset for ever: the instant of its
// file's last change, or the lowest second when it names none. None when the
// zone keeps changing (its rule has daylight saving), when its file counts
// leap seconds, or when no file could be read as the C library reads it (a
// rule given in the variable itself, which the library reads once anyway).
std::optional<int64_t> steady_from_second(const char* tz);

}  // namespace tamrisk::platform
