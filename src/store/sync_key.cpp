#include <sodium.h>

#include <fmt/format.h>

#include "store/sync.h"

namespace tamrisk::sync {

std::expected<std::string, std::string> hex_decode(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  std::string out(text.size() / 2, '\0');
  auto value = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    int v = value(text[i]);
    if (v < 0) return std::unexpected(fmt::format("Invalid character '{}' at position {}", text[i], i));
    out[i / 2] = static_cast<char>(i % 2 == 0 ? v << 4 : (out[i / 2] | v));
  }
  return out;
}

std::string hex_encode(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0xF]);
  }
  return out;
}

Result<std::string> group_key_bytes(std::string_view key_text) {
  auto key = hex_decode(key_text);
  if (!key) return std::unexpected(store::StoreError::hex(key.error()));
  if (key->size() != crypto_aead_xchacha20poly1305_ietf_KEYBYTES) {
    sodium_memzero(key->data(), key->size());
    return std::unexpected(store::StoreError::message("组密钥长度不对"));
  }
  return std::move(*key);
}

std::string random_hex(size_t n) {
  if (sodium_init() < 0) std::abort();  // no randomness is no safe fallback
  std::string bytes(n, '\0');
  randombytes_buf(bytes.data(), n);
  std::string out = hex_encode(bytes);
  sodium_memzero(bytes.data(), n);
  return out;
}

}  // namespace tamrisk::sync
