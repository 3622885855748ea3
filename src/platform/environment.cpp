#include "platform/environment.h"

#include <cstdlib>

#include "platform/fs.h"

namespace tamrisk::platform {

std::optional<std::string> process_env(std::string_view name) {
  std::optional<std::string> text = process_env_bytes(name);
  // Text that needs repair to be UTF-8 was not UTF-8.
  if (text && fs::lossy_utf8(*text) != *text) return std::nullopt;
  return text;
}

std::optional<std::string> process_env_bytes(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace tamrisk::platform
