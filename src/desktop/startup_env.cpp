/*
 * Both lookups answer nothing for invalid UTF-8, so callers cannot tell it from an unset variable.
 */
#include "desktop/startup_env.h"

#include <cstdlib>

#include "domain/validate_text.h"

namespace tamrisk::main {

std::optional<std::string> ProcessEnvironment::get(std::string_view name) const {
  // getenv needs a terminated string, which a string_view does not promise.
  const char* value = std::getenv(std::string(name).c_str());
  if (!value || !domain::is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> FixedEnvironment::get(std::string_view name) const {
  auto it = values_.find(name);
  if (it == values_.end() || !domain::is_valid_utf8(it->second)) return std::nullopt;
  return it->second;
}

}  // namespace tamrisk::main
