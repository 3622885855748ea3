// Sealing of change packs under the sync group's key: XChaCha20-Poly1305
// with a fresh 24-byte nonce per seal and no associated data. A sealed pack
// is the nonce, the ciphertext and the 16-byte tag, 40 bytes longer than the
// clear pack. Opening proves the pack was sealed under the group key and not
// changed since; a pack that fails gives out no clear byte.
//
// Both are pure functions of their inputs and the random source; any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "store/store_error.h"

namespace tamrisk::sync {

inline constexpr size_t kPackNonceBytes = 24;
inline constexpr size_t kPackTagBytes = 16;

// key_text is the group key text (64 hex digits).
store::Result<std::string> encrypt_pack(std::string_view key_text, std::string_view clear);
// encrypt_pack without a copy: `room` holds kPackNonceBytes of any bytes and
// then the clear pack, and becomes the sealed pack. Room for the tag taken
// beforehand (reserve) saves moving the whole text to append it.
store::Status seal_pack_in_place(std::string_view key_text, std::string& room);
store::Result<std::string> decrypt_pack(std::string_view key_text, std::string_view sealed);
// decrypt_pack without a copy: the clear bytes are written over the
// ciphertext, so the answer views `sealed` (from its 25th byte on). On a
// failure no clear byte is left in it.
store::Result<std::string_view> open_pack_in_place(std::string_view key_text,
                                                   std::span<char> sealed);

}  // namespace tamrisk::sync
