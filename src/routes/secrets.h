// The owner's stored service credentials. The routes list which of the known
// names have a value, store a value (protected for the operating-system user,
// then put into the in-memory map every credential look-up reads) and delete
// one. No answer and no log line ever carries a value.
#pragma once

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

// GET /api/secrets: {"allowed": every known name, "set": the names with a value}.
server::Response list_secrets(const server::AppState& state, server::Request& request);
// PUT /api/secrets/{name}: {"name", "ok"}.
server::Response put_secret(const server::AppState& state, server::Request& request);
// DELETE /api/secrets/{name}: {"ok": whether a stored value went}.
server::Response delete_secret(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
