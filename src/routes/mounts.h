// Local folders mounted into the workspace for browsing. A mount records a
// folder's path, label, entry count and fingerprint once; browsing reads the
// folder live, one level per request, and never leaves the mounted folder
// (".." is refused and links are resolved before the containment check).
//
// Mounting, picking and unmounting are the owner's. The folder dialog is the
// desktop shell's picker carried in the server state; it blocks this request
// until the user closes it, holding no store connection meanwhile.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

server::Response list_mounts(const server::AppState& state, server::Request& request);
server::Response create_mount(const server::AppState& state, server::Request& request);
server::Response pick_mount_folder(const server::AppState& state, server::Request& request);
server::Response list_mount_entries(const server::AppState& state, server::Request& request);
server::Response remove_mount(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
