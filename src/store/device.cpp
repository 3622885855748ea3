// The device identity: table device and the Ed25519 key pair behind it.
#include <sodium.h>
#include <spdlog/spdlog.h>

#include "domain/hex.h"
#include "store/blob.h"
#include "store/clock.h"
#include "store/keys.h"
#include "store/pack.h"
#include "store/row_reader.h"
#include "store/sync.h"

namespace tamrisk::sync {

namespace {

using store::StoreError;

// If the table ever holds more than one row, the oldest one counts, so the answer does not change
// from call to call.
constexpr std::string_view kLoad =
    "SELECT id, pubkey, seckey, created_at, hlc_last FROM device ORDER BY created_at LIMIT 1";
constexpr std::string_view kDeleteAll = "DELETE FROM device";
constexpr std::string_view kInsert =
    "INSERT INTO device (id, pubkey, seckey, created_at, hlc_last) VALUES (?1, ?2, ?3, ?4, '')";

}  // namespace

Result<std::optional<domain::DeviceIdentity>> load_device(sqlite::Connection& conn) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, kLoad));
  // An empty table is an answer of its own, not an error: ensure_device_identity gets none here
  // and goes on to make a key pair.
  if (!TRY(stmt.step())) return std::nullopt;
  using D = domain::DeviceIdentity;
  // The members stand in the order of the columns in kLoad; a column added to one has to be added
  // to the other at the same place.
  return TRY(rows::read_columns(stmt, &D::id, &D::pubkey, &D::seckey, &D::created_at, &D::hlc_last));
}

Result<domain::DeviceIdentity> ensure_device_identity(sqlite::Connection& conn,
                                                      const platform::SecretProtector& protector) {
  std::optional<domain::DeviceIdentity> existing = TRY(load_device(conn));
  // A current row goes back untouched, so the device id stays the same from start to start. The
  // steps below run only for a missing or an outdated row.
  if (existing && device_row_is_current(*existing)) return std::move(*existing);
  if (existing) {
    spdlog::warn("同步设备身份是旧格式，换成 Ed25519（device id 会变）");
    // The old row has to go before the insert: kLoad picks the oldest row, so one left behind
    // would be found and replaced again on each call.
    auto stmt = TRY(sqlite::Statement::prepare(conn, kDeleteAll));
    TRY(stmt.run());
  }

  if (sodium_init() < 0)
    return std::unexpected(StoreError::message("生成 Ed25519 私钥失败（系统熵源？）"));
  std::string seed(crypto_sign_SEEDBYTES, '\0');
  randombytes_buf(seed.data(), seed.size());
  std::string document = ed25519_pkcs8(seed, ed25519_public_key(seed));
  sodium_memzero(seed.data(), seed.size());
  // The parser derives the public key from the seed once more, so a document that could not be
  // read back later is refused here, before it is stored.
  auto pair = parse_ed25519_pkcs8(document);
  if (!pair) {
    sodium_memzero(document.data(), document.size());
    return std::unexpected(StoreError::message("解析刚生成的私钥失败：" + pair.error()));
  }
  sodium_memzero(pair->seed.data(), pair->seed.size());

  domain::DeviceIdentity device;
  device.pubkey = domain::to_hex(pair->public_key);
  device.id = device_id_for_pubkey(device.pubkey);
  // The result stays unopened until the document is wiped; a TRY on this line would return early
  // on failure and leave the key in memory.
  auto sealed = keys::seal_secret(protector, document);
  sodium_memzero(document.data(), document.size());
  device.seckey = TRY(std::move(sealed));
  device.created_at = store::now_ms(conn);

  TRY(sqlite::run(conn, kInsert, device.id, device.pubkey, device.seckey, device.created_at));
  return device;
}

namespace {

// The seed and public key of the identity's protected key document; the
// caller wipes the seed.
Result<Ed25519Pair> device_key_pair(const platform::SecretProtector& protector,
                                    const domain::DeviceIdentity& device) {
  std::string document = TRY(keys::open_secret(protector, device.seckey));
  auto pair = parse_ed25519_pkcs8(document);
  // The pair holds its own copies of both keys, so the document can be wiped here, ahead of the
  // good and the failing return alike.
  sodium_memzero(document.data(), document.size());
  if (!pair) return std::unexpected(StoreError::message("设备私钥不合法（库被换过？）：" + pair.error()));
  return std::move(*pair);
}

}  // namespace

Result<std::string> sign_with_device_key(const platform::SecretProtector& protector,
                                         const domain::DeviceIdentity& device,
                                         std::string_view message) {
  Ed25519Pair pair = TRY(device_key_pair(protector, device));
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  // Only the seed is kept in the document; the 64-byte secret key that libsodium signs with is
  // expanded from it for each signature and wiped after use.
  crypto_sign_seed_keypair(pk, sk, reinterpret_cast<const unsigned char*>(pair.seed.data()));
  sodium_memzero(pair.seed.data(), pair.seed.size());
  std::string signature(crypto_sign_BYTES, '\0');
  crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                       reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
  sodium_memzero(sk, sizeof sk);
  return signature;
}

Result<std::string> sign_sealed_pack(const platform::SecretProtector& protector,
                                     const domain::DeviceIdentity& device,
                                     std::string_view sealed) {
  // The nonce is cut from the front and the tag from the end. With less input than both need, the
  // subtraction below could wrap around.
  if (sealed.size() < kPackNonceBytes + kPackTagBytes)
    return std::unexpected(StoreError::message("密文太短"));
  Ed25519Pair pair = TRY(device_key_pair(protector, device));
  // The signature's nonce is drawn from 32 fresh random bytes, the pack's nonce and its tag.
  // Signing the same pack twice therefore gives two different signatures, and both verify.
  std::string nonce_input(32, '\0');
  randombytes_buf(nonce_input.data(), nonce_input.size());
  nonce_input += sealed.substr(0, kPackNonceBytes);
  nonce_input += sealed.substr(sealed.size() - kPackTagBytes);
  std::string signature =
      ed25519_sign_drawing_nonce_from(pair.seed, pair.public_key, nonce_input, sealed);
  sodium_memzero(pair.seed.data(), pair.seed.size());
  sodium_memzero(nonce_input.data(), nonce_input.size());
  if (signature.empty()) return std::unexpected(StoreError::message("签名失败，请再试一次"));
  return signature;
}

}  // namespace tamrisk::sync
