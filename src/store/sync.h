// The sync group this installation belongs to (table sync_group, its key
// stored protected) and this installation's signing identity (table device,
// an Ed25519 key pair whose private half is stored protected).
//
// The group key exists in clear only in memory: in SyncGroup and in the sync
// code that invite hands out; it is never logged. Writers want the store's
// write connection; load_group and load_device may run on a read connection.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "domain/sync.h"
#include "platform/secret_protector.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::sync {

using store::Result;
using store::Status;

// --- the group ---

// A new group with a random 8-byte id and 32-byte key, on the relay as given
// (the relay address is checked before each use, not here).
Result<domain::SyncGroup> create_group(sqlite::Connection& conn,
                                       const platform::SecretProtector& protector,
                                       std::string_view relay_url);
// Stores the group of a sync code after checking its relay address against
// the rules and `allowed_hosts` (see check_relay_url_against). Joining another
// group than the stored one replaces it (with a warning naming both ids) in
// one transaction, so the answer is the group now in use.
Result<domain::SyncGroup> join_group(sqlite::Connection& conn,
                                     const platform::SecretProtector& protector,
                                     std::string_view group_id, std::string_view group_key,
                                     std::string_view relay_url,
                                     std::optional<std::string_view> allowed_hosts);
Result<std::optional<domain::SyncGroup>> load_group(sqlite::Connection& conn,
                                                    const platform::SecretProtector& protector);
Status touch_last_sync(sqlite::Connection& conn, int64_t instant);
// A good pull: its local instant, and the cursor its relay answered (none
// from a relay that sends none, so that the next pull asks from the local
// instant as before).
Status record_pull(sqlite::Connection& conn, int64_t instant, std::optional<int64_t> relay_cursor);

// Every task's id with its updatedAt and whether it is deleted: the merge
// reads them once and decides per pack task from them, rather than looking
// each task up twice.
struct TaskStamp {
  int64_t updated_at = 0;
  bool deleted = false;
};
// Looked up by the ids of a pack's text without a copy.
struct StampKeyHash {
  using is_transparent = void;
  size_t operator()(std::string_view id) const noexcept { return std::hash<std::string_view>{}(id); }
};
using TaskStamps = std::unordered_map<std::string, TaskStamp, StampKeyHash, std::equal_to<>>;
Result<TaskStamps> task_stamps(sqlite::Connection& conn);

// The 32-byte key of a group key text (hex, either case).
Result<std::string> group_key_bytes(std::string_view key_text);

// --- the device identity ---

Result<std::optional<domain::DeviceIdentity>> load_device(sqlite::Connection& conn);
bool device_row_is_current(const domain::DeviceIdentity& device);
// First 16 hex digits of the SHA-256 of the decoded key (no bytes when the
// text is not hex).
std::string device_id_for_pubkey(std::string_view pubkey_hex);
// The current identity, made (replacing every older-format row) when needed.
Result<domain::DeviceIdentity> ensure_device_identity(sqlite::Connection& conn,
                                                      const platform::SecretProtector& protector);
// The 64-byte Ed25519 signature of the message under the identity's key.
Result<std::string> sign_with_device_key(const platform::SecretProtector& protector,
                                         const domain::DeviceIdentity& device,
                                         std::string_view message);
// sign_with_device_key for a sealed pack (store/pack.h): the same kind of
// signature, which every peer checks alike, made with one pass over the
// pack's megabytes where RFC 8032's signing takes two (see
// ed25519_sign_drawing_nonce_from). The nonce is drawn from fresh random
// bytes with the pack's own nonce and tag, which differ from one sealed
// pack to the next even if the random source were to fail.
Result<std::string> sign_sealed_pack(const platform::SecretProtector& protector,
                                     const domain::DeviceIdentity& device,
                                     std::string_view sealed);
// Never fails: every problem answers false.
bool verify_signature(std::string_view pubkey_hex, std::string_view message,
                      std::string_view signature);

// The RFC 8410 PKCS#8 v2 document of an Ed25519 key (seed and public key),
// and its reading back, which checks that the two halves belong together.
std::string ed25519_pkcs8(std::string_view seed, std::string_view public_key);
// The 32-byte public key of a 32-byte seed.
std::string ed25519_public_key(std::string_view seed);
// The Ed25519 signature (R, S) of `message` under the key of `seed` (whose
// public key is `public_key`), its secret nonce drawn from `nonce_input`
// and the key: RFC 8032 draws it from the message itself, which for a
// message of megabytes is a second pass over it. A verifier cannot tell
// the two apart. The key stays safe as long as no nonce input is ever used
// for two messages; the message as its own nonce input gives RFC 8032's
// signature byte for byte. Empty in the one case in 2^252 where the nonce
// comes out zero.
std::string ed25519_sign_drawing_nonce_from(std::string_view seed, std::string_view public_key,
                                            std::string_view nonce_input,
                                            std::string_view message);
struct Ed25519Pair {
  std::string seed;
  std::string public_key;
};
std::expected<Ed25519Pair, std::string> parse_ed25519_pkcs8(std::string_view document);

}  // namespace tamrisk::sync
