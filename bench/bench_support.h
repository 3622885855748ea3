// What the store benchmarks share: a temporary folder removed at the end and
// a store opened in it with the same key protector and secrets as the app.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/secret_protector.h"
#include "store/keys.h"
#include "store/pool.h"

namespace tamrisk::bench {

struct TempFolder {
  explicit TempFolder(std::string_view prefix = "tamrisk-bench") {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data())) std::abort();
    path = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::filesystem::path path;
};

inline std::string store_path(const TempFolder& folder) {
  return (folder.path / "tamrisk.db").string();
}

// Opens (creating and migrating) the store at store_path(folder).
inline store::Result<pool::Store> open_store(const TempFolder& folder) {
  pool::StoreOptions options;
  options.protector = std::make_shared<platform::UserKeyProtector>(folder.path / "protect.key");
  options.secrets = std::make_shared<keys::AppSecrets>();
  return pool::open_store(store_path(folder), options);
}

}  // namespace tamrisk::bench
