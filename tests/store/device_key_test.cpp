/*
 * Covers the device's Ed25519 key from storage to use: its PKCS#8 document, the id derived from
 * the public key, the test for a usable identity row, and signing and verifying. Keys come from
 * fixed seeds, so the results repeat from run to run. libsodium serves as the independent
 * reference: its signatures must pass verify_signature, and the module's own signer must match it
 * when both draw the nonce from the same input.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <vector>

#include "store/blob.h"
#include "domain/hex.h"
#include "store/sync.h"

namespace tamrisk::sync {
namespace {

// An Ed25519 seed is 32 bytes; a different fill gives a different key pair.
std::string seed_of(char fill) { return std::string(32, fill); }

TEST(DeviceKey, Pkcs8DocumentRoundTripsAndChecksItsHalves) {
  std::string seed = seed_of('\x07');
  std::string pub = ed25519_public_key(seed);
  std::string doc = ed25519_pkcs8(seed, pub);
  // 16 bytes of header, 32 of seed, 5 in front of the public key and 32 of key make 85. The second
  // byte, 0x53 or 83, counts what follows the first two.
  EXPECT_EQ(doc.size(), 85u);
  EXPECT_EQ(domain::to_hex(doc.substr(0, 16)), "3053020101300506032b657004220420");
  auto pair = parse_ed25519_pkcs8(doc);
  ASSERT_TRUE(pair) << pair.error();
  EXPECT_EQ(pair->seed, seed);
  EXPECT_EQ(pair->public_key, pub);

  // RFC 8410's own form of the public key field, [1] IMPLICIT BIT STRING.
  std::string implicit = domain::from_hex("3051020101300506032b657004220420").value() + seed +
                         domain::from_hex("812100").value() + pub;
  EXPECT_TRUE(parse_ed25519_pkcs8(implicit));
}

TEST(DeviceKey, BadDocumentsNameTheReason) {
  std::string seed = seed_of('\x07');
  std::string good = ed25519_pkcs8(seed, ed25519_public_key(seed));
  // Each half is well formed by itself; the mismatch shows only when the public key is derived
  // from the seed again.
  std::string mismatched = ed25519_pkcs8(seed, ed25519_public_key(seed_of('\x08')));
  std::string v1 = good;
  // Offset 4 holds the version number, 1 in a good document, and offset 11 the last byte of the
  // algorithm identifier.
  v1[4] = 0x00;
  std::string other_alg = good;
  other_alg[11] = 0x71;  // 1.3.101.113, Ed448
  // One byte too few and one too many are both refused, so the document has to fill its input
  // exactly.
  const std::pair<std::string, std::string> cases[] = {
      {"", "InvalidEncoding"},
      {"not a key document", "InvalidEncoding"},
      {good.substr(0, good.size() - 1), "InvalidEncoding"},
      {good + "x", "InvalidEncoding"},
      {mismatched, "InconsistentComponents"},
      {v1, "VersionNotSupported"},
      {other_alg, "WrongAlgorithm"},
      // Version 2 without the public key.
      {domain::from_hex("302e020101300506032b657004220420").value() + seed, "InvalidEncoding"},
  };
  for (const auto& [doc, want] : cases) {
    auto parsed = parse_ed25519_pkcs8(doc);
    ASSERT_FALSE(parsed) << domain::to_hex(doc);
    EXPECT_EQ(parsed.error(), want) << domain::to_hex(doc);
  }
}

TEST(DeviceKey, DeviceIdIsTheHashOfTheDecodedKey) {
  std::string pub = ed25519_public_key(seed_of('\x01'));
  std::string lower = domain::to_hex(pub);
  std::string upper = lower;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // The id is the first 16 hex digits of the digest, taken over the 32 raw key bytes and not over
  // their hex text. That is why upper and lower case give the same id.
  EXPECT_EQ(device_id_for_pubkey(lower), files::sha256_hex(pub).substr(0, 16));
  EXPECT_EQ(device_id_for_pubkey(upper), device_id_for_pubkey(lower));
  // Text that is not hex decodes as no bytes.
  std::string of_nothing = files::sha256_hex("").substr(0, 16);
  EXPECT_EQ(device_id_for_pubkey("xyz"), of_nothing);
  // Cutting one digit leaves 63, and an odd number of digits does not decode.
  EXPECT_EQ(device_id_for_pubkey(lower.substr(1)), of_nothing);
}

TEST(DeviceKey, RowCurrency) {
  std::string pub = domain::to_hex(ed25519_public_key(seed_of('\x01')));
  domain::DeviceIdentity current{device_id_for_pubkey(pub), pub, "dpapi:00", 1, ""};
  EXPECT_TRUE(device_row_is_current(current));
  // Changes one thing in a copy of the good row, so each refusal below has a single cause.
  auto with = [&](auto change) {
    domain::DeviceIdentity d = current;
    change(d);
    return device_row_is_current(d);
  };
  EXPECT_TRUE(with([](auto& d) { d.seckey = "plain:00"; }));
  // The secret key needs a known prefix with its colon, in lower case: no prefix, capitals and a
  // missing colon all fail.
  EXPECT_FALSE(with([](auto& d) { d.seckey = "00ff"; }));
  EXPECT_FALSE(with([](auto& d) { d.seckey = "DPAPI:00"; }));
  EXPECT_FALSE(with([](auto& d) { d.seckey = "dpapi"; }));
  // The id has to follow from the public key, so changing either one alone breaks the row.
  EXPECT_FALSE(with([](auto& d) { d.pubkey = d.pubkey.substr(2); }));
  EXPECT_FALSE(with([](auto& d) { d.id = "0000000000000000"; }));
}

TEST(DeviceKey, VerifyRefusesEveryTamperingAndNeverFails) {
  // sodium_init answers 0 the first time, 1 when already initialised and -1 on failure, so a
  // repeated call passes.
  ASSERT_GE(sodium_init(), 0);
  std::string seed = seed_of('\x05');
  unsigned char pk[32], sk[64];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  std::string message = "sealed pack bytes";
  std::string sig(64, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  std::string pub = domain::to_hex(std::string(reinterpret_cast<char*>(pk), 32));
  EXPECT_TRUE(verify_signature(pub, message, sig));

  std::string other_message = message;
  other_message[0] ^= 1;
  std::string other_sig = sig;
  other_sig[10] ^= 1;
  EXPECT_FALSE(verify_signature(pub, other_message, sig));
  EXPECT_FALSE(verify_signature(pub, message, other_sig));
  EXPECT_FALSE(verify_signature(pub, message, sig.substr(0, 63)));
  EXPECT_FALSE(verify_signature(pub, message, sig + "x"));
  EXPECT_FALSE(verify_signature(pub.substr(0, 63), message, sig));
  // 62 digits decode cleanly, but to 31 bytes, so the decoded length has to be checked besides the
  // hex.
  EXPECT_FALSE(verify_signature(pub.substr(0, 62), message, sig));
  EXPECT_FALSE(verify_signature("zz" + pub.substr(2), message, sig));
  EXPECT_FALSE(verify_signature(domain::to_hex(ed25519_public_key(seed_of('\x06'))), message, sig));
}

std::string rfc_signature(const std::string& seed, std::string_view message) {
  unsigned char pk[32], sk[64];
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(seed.data()));
  std::string sig(64, '\0');
  // The length pointer may be null because a detached signature has a fixed 64 bytes.
  crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  return sig;
}

// Megabytes whose bytes differ all along.
std::string long_message() {
  // The 3 extra bytes keep the length off a multiple of SHA-512's 128-byte block, so the last
  // block is a partial one.
  std::string text((1 << 20) + 3, '\0');
  // The cast keeps the low byte: i = 1 gives 7919 >> 3 = 989, stored as 0xDD, and i = 2 gives
  // 1979, stored as 0xBB.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>((i * 7919) >> 3);
  return text;
}

// The scalar arithmetic is RFC 8032's: with the message as its own nonce
// input it gives libsodium's signature byte for byte.
TEST(DeviceKey, TheMessageAsItsOwnNonceInputGivesTheRfcSignature) {
  ASSERT_GE(sodium_init(), 0);
  for (char fill : {'\x00', '\x05', '\xff'}) {
    const std::string seed = seed_of(fill);
    for (const std::string& message : {std::string(), std::string("m"), std::string(1000, 'x'),
                                       long_message()}) {
      // The third argument feeds the nonce and the fourth is the message signed; here they are the
      // same.
      EXPECT_EQ(domain::to_hex(ed25519_sign_drawing_nonce_from(seed, ed25519_public_key(seed),
                                                               message, message)),
                domain::to_hex(rfc_signature(seed, message)))
          << "seed of " << int(fill) << ", " << message.size() << " bytes";
    }
  }
}

// Whatever the nonce is drawn from, the signature is one every peer takes,
// for that message alone; another input gives another signature.
TEST(DeviceKey, ANonceDrawnFromElsewhereStillVerifies) {
  ASSERT_GE(sodium_init(), 0);
  const std::string seed = seed_of('\x07');
  const std::string pub = domain::to_hex(ed25519_public_key(seed));
  const std::string message = long_message();
  std::string tampered = message;
  // The flipped bit lies in the middle of the megabyte, so a check that read just the beginning
  // would miss it.
  tampered[tampered.size() / 2] ^= 1;
  std::vector<std::string> seen;
  for (const std::string& input : {std::string(), std::string("a"), std::string("b"),
                                   std::string(72, 'n')}) {
    const std::string sig = ed25519_sign_drawing_nonce_from(seed, ed25519_public_key(seed), input, message);
    ASSERT_EQ(sig.size(), 64u);
    EXPECT_TRUE(verify_signature(pub, message, sig)) << input;
    EXPECT_FALSE(verify_signature(pub, tampered, sig)) << input;
    // A signature seen before would mean that the nonce input had no influence.
    EXPECT_EQ(std::find(seen.begin(), seen.end(), sig), seen.end()) << input;
    seen.push_back(sig);
  }
}

}  // namespace
}  // namespace tamrisk::sync
