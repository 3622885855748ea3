// The Ed25519 key material of the device identity: the key document, the
// device id of a public key, and signature checks. No table and no secret
// store is touched here.
#include <sodium.h>

#include <cstring>

#include "domain/hex.h"
#include "store/blob.h"
#include "store/sync.h"

namespace tamrisk::sync {

namespace {

// RFC 8410 OneAsymmetricKey, version 2, Ed25519: the seed inside a nested
// OCTET STRING, then the public key as [1] BIT STRING.
constexpr unsigned char kPkcs8Head[] = {0x30, 0x53, 0x02, 0x01, 0x01, 0x30, 0x05, 0x06,
                                        0x03, 0x2b, 0x65, 0x70, 0x04, 0x22, 0x04, 0x20};
constexpr unsigned char kPkcs8PublicKey[] = {0xa1, 0x23, 0x03, 0x21, 0x00};
// The whole content of the algorithm sequence is compared with these bytes, so an identifier
// followed by parameters is turned down as WrongAlgorithm.
constexpr unsigned char kEd25519Oid[] = {0x06, 0x03, 0x2b, 0x65, 0x70};

// A cursor over DER bytes: each successful read moves `in` past what it read. The views it hands
// out point into the caller's buffer and live no longer than that. A wrong tag leaves `in` where
// it was, which makes optional elements possible; after a bad length the cursor has moved, and the
// parser gives up.
struct Der {
  std::string_view in;
  bool take(unsigned char want) {
    if (in.empty() || static_cast<unsigned char>(in[0]) != want) return false;
    in.remove_prefix(1);
    return true;
  }
  // Short and one-byte long forms are all a key document of this size needs.
  std::optional<size_t> length() {
    if (in.empty()) return std::nullopt;
    auto first = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    // 0x20 is the length 32 itself; 0x81 0x90 means one length byte follows, 144. A first byte of
    // 0x82 or more, or 0x80, gives none.
    if (first < 0x80) return first;
    if (first != 0x81 || in.empty()) return std::nullopt;
    auto n = static_cast<unsigned char>(in[0]);
    in.remove_prefix(1);
    return n;
  }
  std::optional<std::string_view> value(unsigned char tag) {
    if (!take(tag)) return std::nullopt;
    auto n = length();
    // A length that runs past the remaining bytes is refused, so the substr below is not cut short
    // silently: 34 announced with 20 left gives none.
    if (!n || *n > in.size()) return std::nullopt;
    std::string_view out = in.substr(0, *n);
    in.remove_prefix(*n);
    return out;
  }
};

// The seed must hold 32 bytes: libsodium reads that many from the pointer and does not see the
// size of the view. The parser checks the size before it calls this.
std::string public_key_of_seed(std::string_view seed) {
  // Idempotent; makes the library ready on first use. A failure would show in
  // every later signature check, which then answers false.
  if (sodium_init() < 0) return std::string();
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  sodium_memzero(sk, sizeof sk);
  return std::string(reinterpret_cast<char*>(pk), sizeof pk);
}

}  // namespace

std::string ed25519_public_key(std::string_view seed) { return public_key_of_seed(seed); }

// Joins 16 + 32 + 5 + 32 = 85 bytes. The lengths inside the two constant parts are fixed, so a
// seed or public key of another size would give a document that the parser refuses.
std::string ed25519_pkcs8(std::string_view seed, std::string_view public_key) {
  std::string doc(reinterpret_cast<const char*>(kPkcs8Head), sizeof kPkcs8Head);
  doc += seed;
  doc.append(reinterpret_cast<const char*>(kPkcs8PublicKey), sizeof kPkcs8PublicKey);
  doc += public_key;
  return doc;
}

std::expected<Ed25519Pair, std::string> parse_ed25519_pkcs8(std::string_view document) {
  auto invalid = [] { return std::unexpected(std::string("InvalidEncoding")); };
  Der outer{document};
  auto body = outer.value(0x30);
  // Bytes after the outer sequence make the document invalid; the same holds for each nested level
  // below.
  if (!body || !outer.in.empty()) return invalid();
  Der der{*body};
  auto version = der.value(0x02);
  if (!version || version->size() != 1) return invalid();
  // Version 2 of the format is written as the number 1. It is the one that carries a public key,
  // which is required further down.
  if ((*version)[0] != 0x01) return std::unexpected(std::string("VersionNotSupported"));
  auto algorithm = der.value(0x30);
  if (!algorithm) return invalid();
  if (*algorithm != std::string_view(reinterpret_cast<const char*>(kEd25519Oid), sizeof kEd25519Oid))
    return std::unexpected(std::string("WrongAlgorithm"));
  auto private_key = der.value(0x04);
  if (!private_key) return invalid();
  Der inner{*private_key};
  auto seed = inner.value(0x04);
  // The private key is an OCTET STRING inside another one: the outer holds 34 bytes, a tag, a
  // length and the 32-byte seed.
  if (!seed || !inner.in.empty() || seed->size() != crypto_sign_SEEDBYTES) return invalid();
  // The optional [0] attributes are stepped over without a look at their content; only a broken
  // length in them is an error.
  if (!der.in.empty() && static_cast<unsigned char>(der.in[0]) == 0xa0 && !der.value(0xa0))
    return invalid();
  // The public key, either as an explicit [1] around a BIT STRING or as the
  // implicit [1] of RFC 8410's example.
  std::optional<std::string_view> bits;
  // Tried on a copy of the cursor, so that `der` still stands before the element if this form does
  // not fit. When it does fit, the same read is repeated on `der` to move it on.
  if (auto explicit_key = Der{der.in}.value(0xa1)) {
    Der wrapped{*explicit_key};
    bits = wrapped.value(0x03);
    if (!bits || !wrapped.in.empty()) return invalid();
    der.value(0xa1);
  } else {
    bits = der.value(0x81);
  }
  // A BIT STRING begins with the count of unused bits, which must be 0 for whole bytes; with the
  // 32 key bytes that makes 33.
  if (!bits || !der.in.empty() || bits->size() != 1 + crypto_sign_PUBLICKEYBYTES ||
      (*bits)[0] != 0)
    return invalid();
  std::string public_key(bits->substr(1));
  // Signing hashes the stored public key, so one that does not belong to the seed would give
  // signatures that do not verify. If libsodium cannot start, the derived key is empty and the
  // document is refused here too.
  if (public_key_of_seed(*seed) != public_key)
    return std::unexpected(std::string("InconsistentComponents"));
  return Ed25519Pair{std::string(*seed), std::move(public_key)};
}

// Makes an Ed25519 signature whose secret nonce comes from nonce_input instead of from the
// message. Two different messages under one key must not get the same nonce_input: an equal r in
// both would let the secret scalar be worked out. The result is 64 bytes, R then S, or empty when
// R is refused.
std::string ed25519_sign_drawing_nonce_from(std::string_view seed, std::string_view public_key,
                                            std::string_view nonce_input,
                                            std::string_view message) {
  auto bytes = [](std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  // The expanded key as RFC 8032 makes it: the clamped scalar a, then the
  // prefix that keys the nonce.
  unsigned char expanded[crypto_hash_sha512_BYTES];
  crypto_hash_sha512(expanded, bytes(seed), seed.size());
  // Clamping clears the three lowest bits and the highest one and sets the one below it: a first
  // byte 0xff becomes 0xf8, a last byte 0xff becomes 0x7f and 0x00 becomes 0x40.
  expanded[0] &= 248;
  expanded[31] &= 127;
  expanded[31] |= 64;
  unsigned char wide[crypto_hash_sha512_BYTES] = {};
  unsigned char a[crypto_core_ed25519_SCALARBYTES], r[crypto_core_ed25519_SCALARBYTES];
  // The reduction takes 64 little-endian bytes, so the 32-byte scalar goes into the low half and
  // the upper half stays zero.
  std::memcpy(wide, expanded, 32);
  crypto_core_ed25519_scalar_reduce(a, wide);

  crypto_hash_sha512_state hash;
  crypto_hash_sha512_init(&hash);
  crypto_hash_sha512_update(&hash, expanded + 32, 32);
  crypto_hash_sha512_update(&hash, bytes(nonce_input), nonce_input.size());
  crypto_hash_sha512_final(&hash, wide);
  crypto_core_ed25519_scalar_reduce(r, wide);

  std::string signature(crypto_sign_BYTES, '\0');
  auto* R = reinterpret_cast<unsigned char*>(signature.data());
  unsigned char* S = R + 32;
  // r is zero with probability 2^-252, for which the point is refused.
  if (crypto_scalarmult_ed25519_base_noclamp(R, r) != 0) signature.clear();
  unsigned char k[crypto_core_ed25519_SCALARBYTES], ka[crypto_core_ed25519_SCALARBYTES];
  if (!signature.empty()) {
    // k = SHA-512(R, public key, message) and S = r + k * a, both modulo the group order. This is
    // the equation a usual verifier checks, so verify_signature needs to know nothing of how r was
    // drawn.
    crypto_hash_sha512_init(&hash);
    crypto_hash_sha512_update(&hash, R, 32);
    crypto_hash_sha512_update(&hash, bytes(public_key), public_key.size());
    crypto_hash_sha512_update(&hash, bytes(message), message.size());
    crypto_hash_sha512_final(&hash, wide);
    crypto_core_ed25519_scalar_reduce(k, wide);
    crypto_core_ed25519_scalar_mul(ka, k, a);
    crypto_core_ed25519_scalar_add(S, r, ka);
  }
  // k is left out because it can be computed from the signature, the public key and the message;
  // the others would give away the key or the nonce.
  sodium_memzero(expanded, sizeof expanded);
  sodium_memzero(wide, sizeof wide);
  sodium_memzero(a, sizeof a);
  sodium_memzero(r, sizeof r);
  sodium_memzero(ka, sizeof ka);
  return signature;
}

// Hashes the raw key bytes, not their hex text, and keeps 16 hex digits, the first 8 bytes of the
// hash.
std::string device_id_for_pubkey(std::string_view pubkey_hex) {
  std::string bytes = domain::from_hex(pubkey_hex).value_or(std::string());
  return files::sha256_hex(bytes).substr(0, 16);
}

// Asks for a seckey with a known prefix, 64 hex digits (32 bytes) of public key and an id that
// follows from that key. If one fails, ensure_device_identity replaces the row.
bool device_row_is_current(const domain::DeviceIdentity& device) {
  bool sealed = device.seckey.starts_with("dpapi:") || device.seckey.starts_with("plain:");
  return sealed && device.pubkey.size() == 64 && device.id == device_id_for_pubkey(device.pubkey);
}

bool verify_signature(std::string_view pubkey_hex, std::string_view message,
                      std::string_view signature) {
  auto key = domain::from_hex(pubkey_hex);
  // libsodium takes both as bare pointers and reads 32 and 64 bytes from them, so the sizes have
  // to be checked first. Malformed input gives the same false as a wrong signature.
  if (!key || key->size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES)
    return false;
  if (sodium_init() < 0) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(),
                                     reinterpret_cast<const unsigned char*>(key->data())) == 0;
}

}  // namespace tamrisk::sync
