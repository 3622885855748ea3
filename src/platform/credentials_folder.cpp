#include "platform/credentials_folder.h"

namespace tamrisk::platform {

std::filesystem::path credentials_folder(const EnvReader& env) {
  namespace fs = std::filesystem;
  // Relative XDG values are to be ignored, as the base-directory rules say.
  if (auto config = env("XDG_CONFIG_HOME"); config && !config->empty() && fs::path(*config).is_absolute())
    return fs::path(*config) / "tamrisk" / "credentials";
  if (auto home = env("HOME"); home && !home->empty())
    return fs::path(*home) / ".config" / "tamrisk" / "credentials";
  return fs::path("credentials");
}

}  // namespace tamrisk::platform
