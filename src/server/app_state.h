// AppState: the shared state every handler receives. Built once by the
// start-up from the store handle, the data folder and the folder picker, then
// only read: copies share the same pools, path and picker, so a copy is cheap
// and any thread may use one.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "server/http.h"
#include "store/pool.h"

namespace tamrisk::server {

// Runs the native folder dialog on a thread of its own and waits for it: the
// chosen folder, nothing when the user cancelled, or an error text.
using FolderPicker =
    std::function<std::expected<std::optional<std::filesystem::path>, std::string>()>;

struct AppState {
  pool::Store store;
  std::shared_ptr<const std::filesystem::path> data_dir;
  std::shared_ptr<const FolderPicker> pick_folder;
};

// The form of every route handler of the table in lib.cpp.
using RouteHandler = Response (*)(const AppState& state, Request& request);

}  // namespace tamrisk::server
