#include "store/pack.h"

#include <sodium.h>

#include "platform/large_pages.h"
#include "store/sync.h"

namespace tamrisk::sync {

namespace {

using store::StoreError;

// The cipher says nothing about why a tag did not match.
constexpr std::string_view kCipherError = "aead::Error";

const unsigned char* bytes(std::string_view s) {
  return reinterpret_cast<const unsigned char*>(s.data());
}

// Wipes the key copy whichever way the operation ends.
struct KeyGuard {
  std::string& key;
  ~KeyGuard() { sodium_memzero(key.data(), key.size()); }
};

}  // namespace

store::Status seal_pack_in_place(std::string_view key_text, std::string& room) {
  std::string key = TRY(group_key_bytes(key_text));
  KeyGuard guard{key};
  auto fail = [] {
    return std::unexpected(StoreError::message("加密失败：" + std::string(kCipherError)));
  };
  if (room.size() < kPackNonceBytes || sodium_init() < 0) return fail();
  const size_t clear_size = room.size() - kPackNonceBytes;
  room.resize(room.size() + kPackTagBytes);
  auto* out = reinterpret_cast<unsigned char*>(room.data());
  randombytes_buf(out, kPackNonceBytes);
  // The cipher encrypts in place: each block is read before it is written.
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_encrypt(out + kPackNonceBytes, &written,
                                                 out + kPackNonceBytes, clear_size, nullptr, 0,
                                                 nullptr, out, bytes(key)) != 0) {
    sodium_memzero(room.data(), room.size());
    return fail();
  }
  room.resize(kPackNonceBytes + written);
  return {};
}

store::Result<std::string> encrypt_pack(std::string_view key_text, std::string_view clear) {
  std::string sealed;
  platform::reserve_on_large_pages(sealed, kPackNonceBytes + clear.size() + kPackTagBytes);
  sealed.resize(kPackNonceBytes);
  sealed += clear;
  TRY_STATUS(seal_pack_in_place(key_text, sealed));
  return sealed;
}

store::Result<std::string_view> open_pack_in_place(std::string_view key_text,
                                                   std::span<char> sealed) {
  // Checked before the key so that a truncated download reads as what it is.
  if (sealed.size() <= kPackNonceBytes) return std::unexpected(StoreError::message("密文太短"));
  std::string key = TRY(group_key_bytes(key_text));
  KeyGuard guard{key};
  auto fail = [] {
    return std::unexpected(
        StoreError::message("解密失败（组密钥不一致？）：" + std::string(kCipherError)));
  };
  auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
  unsigned char* body = nonce + kPackNonceBytes;
  const size_t body_size = sealed.size() - kPackNonceBytes;
  if (body_size < kPackTagBytes || sodium_init() < 0) return fail();
  // The cipher checks the tag before it writes, and decrypts in place (each
  // block read before it is written); a failed check zeroes the room it was
  // given.
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(body, &written, nullptr, body, body_size,
                                                 nullptr, 0, nonce, bytes(key)) != 0)
    return fail();
  return std::string_view(reinterpret_cast<const char*>(body), written);
}

store::Result<std::string> decrypt_pack(std::string_view key_text, std::string_view sealed) {
  std::string room(sealed);
  std::string_view clear = TRY(open_pack_in_place(key_text, room));
  std::string out(clear);
  sodium_memzero(room.data(), room.size());
  return out;
}

}  // namespace tamrisk::sync
