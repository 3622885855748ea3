// The MIME parser's library (GMime, with GLib below it) is opened only when
// the first mail is parsed: most runs read no mail, and the two bring a
// dozen libraries into the process. The functions the parser calls forward
// to the library once it is open.
#pragma once

#include <optional>
#include <string>

namespace tamrisk::inbox {

// Opens the library on the first call; the loader's reason when it cannot be
// opened, nothing when it is open. Callers ask before their first GMime call:
// without the library, no GMime function may be called.
std::optional<std::string> gmime_missing();

}  // namespace tamrisk::inbox
