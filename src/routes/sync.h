// The sync group's routes: status, invite and join manage the group and its
// sync code; push and pull exchange signed, sealed change packs through the
// group's relay; export and import move a pack by hand.
//
// The relay is not trusted: a pulled entry is merged only when its envelope
// is of the signed form, its device id belongs to its public key and to the
// relay's entry, its signature covers the sealed bytes and it opens under the
// group key. An entry that fails any of that is counted as rejected and
// passed over, so one bad entry never blocks the rest of the group. All
// accepted packs of one pull merge in one transaction.
//
// No store connection is held while the relay is contacted. Only a pull moves
// the group's cursors: last_sync_at, to the instant just before its GET (the
// status shows it), and the relay's own cursor from its answer, from which
// the next pull asks (from last_sync_at while the relay sends none).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "api/sync_envelope.h"
#include "platform/environment.h"
#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

// "TK1." + group id + "." + group key + "." + relay address.
struct SyncCode {
  std::string group_id;
  std::string group_key;
  std::string relay_url;
};

// Reads a pasted sync code (white space around it removed); a code without a
// relay piece uses `default_relay`, and none there is refused. The error is
// the message answered with 400.
std::expected<SyncCode, std::string> parse_sync_code(std::string_view code,
                                                     const std::optional<std::string>& default_relay);
std::string write_sync_code(const SyncCode& code);

// TAMRISK_DEFAULT_RELAY from the environment, else the build's setting, else
// none (a blank value counts as unset).
std::optional<std::string> default_relay_address(const platform::EnvReader& env);

// Whether a relay entry's envelope may be opened: "v" the integer 2, its
// device id derived from its public key, equal to the entry's own device id,
// and a valid signature over `blob` (the decoded sealed bytes).
// entry_device is the relay entry's own "deviceId" (none when it has no
// text there).
bool envelope_is_trusted(std::optional<std::string_view> entry_device,
                         const sync_envelope::Envelope& envelope, std::string_view blob,
                         std::string_view signature);

server::Response sync_status(const server::AppState& state, server::Request& request);
server::Response sync_invite(const server::AppState& state, server::Request& request);
server::Response sync_join(const server::AppState& state, server::Request& request);
server::Response sync_push(const server::AppState& state, server::Request& request);
// POST /api/sync/pull: fetches the group's new packs from the relay and merges them.
server::Response sync_pull_handler(const server::AppState& state, server::Request& request);
server::Response sync_export(const server::AppState& state, server::Request& request);
server::Response sync_import(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::routes
