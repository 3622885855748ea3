// The folder where the user keeps key files for outside services (the IMAP
// key files among them): $XDG_CONFIG_HOME/tamrisk/credentials when that
// variable holds an absolute path, else $HOME/.config/tamrisk/credentials,
// else the relative folder "credentials" of the working folder. Nothing is
// created or checked.
#pragma once

#include <filesystem>

#include "platform/environment.h"

namespace tamrisk::platform {

std::filesystem::path credentials_folder(const EnvReader& env);

}  // namespace tamrisk::platform
