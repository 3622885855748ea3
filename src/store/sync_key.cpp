/*
 * Decodes a group key's hex text into raw bytes, accepting only the XChaCha20-Poly1305 key length
 * of 32; bytes of another length are zeroed first.
 */
#include <sodium.h>

#include "domain/hex.h"
#include "store/sync.h"

namespace tamrisk::sync {

Result<std::string> group_key_bytes(std::string_view key_text) {
  auto key = domain::from_hex(key_text);
  if (!key) return std::unexpected(store::StoreError::hex(key.error()));
  if (key->size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
    sodium_memzero(key->data(), key->size());
    return std::unexpected(store::StoreError::message("组密钥长度不对"));
  }
  return std::move(*key);
}

}  // namespace tamrisk::sync
