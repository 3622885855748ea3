#include "platform/environment.h"

#include <cstdlib>

#include "platform/fs.h"

namespace tamrisk::platform {

std::optional<std::string> process_env(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (!value) return std::nullopt;
  std::string text(value);
  // Text that needs repair to be UTF-8 was not UTF-8.
  if (fs::lossy_utf8(text) != text) return std::nullopt;
  return text;
}

}  // namespace tamrisk::platform
