// This installation's sync identity and the sync group it belongs to.
//
// DeviceIdentity.seckey is the private key in the stored-secret form (never in
// clear); SyncGroup.group_key is the group key text in clear (64 hex digits
// when the group was made here) and must never be logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrisk::domain {

struct DeviceIdentity {
  std::string id;      // 16 lower-case hex digits derived from pubkey
  std::string pubkey;  // 32-byte Ed25519 public key as 64 lower-case hex digits
  std::string seckey;  // stored-secret form of the PKCS#8 key document
  int64_t created_at = 0;
  std::string hlc_last;

  bool operator==(const DeviceIdentity&) const = default;
};

struct SyncGroup {
  std::string id;
  std::string group_key;
  std::string relay_url;
  int64_t joined_at = 0;
  // The local instant of the last good pull, for the status.
  std::optional<int64_t> last_sync_at;
  // Where the relay said the next pull takes up, in the relay's own clock;
  // none while the relay has sent no cursor.
  std::optional<int64_t> relay_cursor;

  bool operator==(const SyncGroup&) const = default;
};

}  // namespace tamrisk::domain
