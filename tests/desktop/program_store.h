// A second handle on a run's database, for the rows no route makes: the file
// the program opens, with a key file of the test's own under the run's home.
#pragma once

#include <filesystem>
#include <memory>

#include "platform/secret_protector.h"
#include "process_support.h"
#include "store/keys.h"
#include "store/pool.h"

namespace process_test {

inline tamrisk::pool::Result<tamrisk::pool::Store> open_program_store(const ProgramRun& run,
                                                                 const char* key_file) {
  std::filesystem::create_directories(run.data());
  tamrisk::pool::StoreOptions options;
  options.protector = std::make_shared<tamrisk::platform::UserKeyProtector>(run.home() / key_file);
  options.secrets = std::make_shared<tamrisk::keys::AppSecrets>();
  return tamrisk::pool::open_store((run.data() / "tamrisk.db").string(), options);
}

}  // namespace process_test
