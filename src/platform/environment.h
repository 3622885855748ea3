// EnvReader: how code below the desktop shell reads environment variables,
// passed in so tests hand over a fixed set instead of changing the process's
// own. A reader answers a value only when the variable is set and is valid
// UTF-8; values come back unchanged (no trimming).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tamrisk::platform {

using EnvReader = std::function<std::optional<std::string>(std::string_view name)>;

// The process's own variables.
std::optional<std::string> process_env(std::string_view name);

// A variable's bytes as they are set, UTF-8 or not: for a setting that must
// count as set even when garbled, such as an allow-list that would let every
// address through if a garbled value read as unset.
std::optional<std::string> process_env_bytes(std::string_view name);

}  // namespace tamrisk::platform
