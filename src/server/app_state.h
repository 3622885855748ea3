// AppState: the shared state every handler receives. Built once by the
// start-up from the store handle, the data folder and the folder picker, then
// only read: copies share the same pools, path and picker, so a copy is cheap
// and any thread may use one. Beside them it remembers what the running
// process has learnt: that the workspace has an account, once it has one,
// and the sessions it has resolved lately.
#pragma once

#include <atomic>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "server/http.h"
#include "server/session_cache.h"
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
  // Set by the first look-up that finds an account (server::account_exists).
  // Accounts are never removed, so it never goes back to false.
  std::shared_ptr<std::atomic<bool>> account_seen = std::make_shared<std::atomic<bool>>(false);
  // The sessions resolved lately (server::current_user), while the store's
  // writer commits nothing and for SessionCache::kFreshFor at most.
  std::shared_ptr<SessionCache> sessions = std::make_shared<SessionCache>();
  // How handlers read the environment: the process's own, or the fixed set
  // a test hands over.
  platform::EnvReader env = platform::process_env;
};

// The form of every route handler of the route table (routes/route_table.cpp).
using RouteHandler = Response (*)(const AppState& state, Request& request);

}  // namespace tamrisk::server
