// Files of a task: every distinct content uploaded under a name is kept as a
// version in the blob store, an upload equal to the newest version stores
// nothing, and the task's work folder (<data>/work/<task id>/) holds plain
// copies of the newest versions for the user's own programs.
//
// An upload is judged before anything is stored: at most 2 GiB of stored
// bytes per task and 20 GiB per workspace (each distinct blob counted once,
// the upload's full size added) and 256 MiB of disk left beyond it. The
// upload holds the write connection from the first check to its answer, so
// two uploads never both pass a limit that only one fits under.
//
// The outside effects (free space, stored usage, the file manager) are
// parameters of the *_with forms, which tests call with fakes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "routes/health.h"
#include "server/app_state.h"
#include "server/http.h"
#include "server/api_error.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::routes {

inline constexpr uint64_t kTaskFileLimit = 2'147'483'648ull;
inline constexpr uint64_t kWorkspaceFileLimit = 21'474'836'480ull;
inline constexpr uint64_t kFreeDiskReserve = 268'435'456ull;

// Where an upload learns how much is stored and how much disk is free.
struct StorageProbe {
  std::function<store::Result<int64_t>(sqlite::Connection&, std::string_view task_id)> task_usage;
  std::function<store::Result<int64_t>(sqlite::Connection&)> workspace_usage;
  // Nothing when the volume cannot be asked; the check is skipped then.
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> free_bytes;
};
// The store's sums and statvfs of the data folder.
StorageProbe real_storage();

// The three limits in their order, for an upload of `size` bytes.
std::optional<error::ApiError> check_upload_limits(uint64_t task_usage, uint64_t workspace_usage,
                                                   std::optional<uint64_t> free_bytes,
                                                   uint64_t size);

server::Response list_task_files(const server::AppState& state, server::Request& request);
server::Response upload_task_file(const server::AppState& state, server::Request& request);
server::Response upload_task_file_with(const StorageProbe& probe, const server::AppState& state,
                                       server::Request& request);
server::Response list_file_versions(const server::AppState& state, server::Request& request);
server::Response file_version_content(const server::AppState& state, server::Request& request);
server::Response open_task_dir(const server::AppState& state, server::Request& request);
// open_task_dir with the given program in place of the file manager.
server::Response open_task_dir_with(const LinkOpener& opener, const server::AppState& state,
                                     server::Request& request);

}  // namespace tamrisk::routes
