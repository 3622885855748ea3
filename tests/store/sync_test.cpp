/*
 * Runs the sync group and device identity functions against a temporary store whose clock is set
 * by hand. The group tests create or join a group, then load it back, with at most one row in
 * sync_group. The device tests make an identity, sign with its private key and verify with its
 * public one. Both the group key and the private key are stored sealed by the store's protector,
 * so what a row holds differs from the key in use.
 */
#include "store/sync.h"

#include <gtest/gtest.h>

#include "domain/clock.h"
#include "store/content_db_util.h"
#include "store/keys.h"
#include "store/pack.h"

namespace tamrisk::sync {
namespace {

using testing_content::count_rows;
using testing_content::exec;

class SyncTest : public ::testing::Test {
 protected:
  // The order of these members matters: the store takes the clock, the connection comes from the
  // store, and the protector is a reference to the store's own.
  domain::ManualClock clock{1'700'000'000'000};
  testing::TempStore db{clock};
  pool::PooledConn conn = db.write();
  const platform::SecretProtector& protector = *db.protector;
};

// Reads the column as stored, without unsealing it, so that a test can tell the sealed text from
// the key. Gives an empty string when there is no row or the query fails.
std::string stored_key(sqlite::Connection& conn) {
  auto stmt = sqlite::Statement::prepare(conn, "SELECT group_key FROM sync_group");
  if (!stmt || !stmt->step().value_or(false)) return "";
  return stmt->get_text(0).value();
}

TEST_F(SyncTest, CreatedGroupIsStoredWithItsKeyProtected) {
  auto group = create_group(conn.conn(), protector, "https://relay.example.com");
  ASSERT_TRUE(group) << group.error().full_text();
  EXPECT_EQ(group->id.size(), 16u);
  // 64 hex digits stand for the 32 bytes that group_key_bytes gives below.
  EXPECT_EQ(group->group_key.size(), 64u);
  EXPECT_EQ(group->group_key.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(group->joined_at, 1'700'000'000'000);
  EXPECT_EQ(group->last_sync_at, std::nullopt);
  std::string stored = stored_key(conn.conn());
  EXPECT_TRUE(stored.starts_with("dpapi:"));
  EXPECT_EQ(stored.find(group->group_key), std::string::npos);
  EXPECT_EQ(load_group(conn.conn(), protector).value(), group);
  EXPECT_EQ(group_key_bytes(group->group_key).value().size(), 32u);
}

TEST_F(SyncTest, NoGroupLoadsAsNoneAndTouchingChangesNothing) {
  EXPECT_EQ(load_group(conn.conn(), protector).value(), std::nullopt);
  // Touching succeeds with no row to update, and must not make one.
  EXPECT_TRUE(touch_last_sync(conn.conn(), 5));
  EXPECT_EQ(count_rows(conn.conn(), "sync_group"), 0);
}

TEST_F(SyncTest, JoinRefusesABadRelayAndWritesNothing) {
  // The first call is refused for plain http to a host that is not local. The second has https,
  // but its last argument names another host than the URL does.
  auto joined = join_group(conn.conn(), protector, "g1", std::string(64, 'a'),
                           "http://relay.example.com", std::nullopt);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().full_text(),
            "http 中继只允许本机（127.0.0.1 / localhost）；公网请用 https");
  joined = join_group(conn.conn(), protector, "g1", std::string(64, 'a'),
                      "https://relay.example.com", "other.example");
  ASSERT_FALSE(joined);
  EXPECT_EQ(count_rows(conn.conn(), "sync_group"), 0);
}

TEST_F(SyncTest, RejoiningTheSameGroupKeepsItsTimes) {
  std::string key(64, 'b');
  auto first = join_group(conn.conn(), protector, "g1", key, "https://a.example", std::nullopt);
  ASSERT_TRUE(first) << first.error().full_text();
  ASSERT_TRUE(touch_last_sync(conn.conn(), 1'700'000'000'900));
  // The clock moves on before the second join, so a joined_at taken anew would show as
  // 1'800'000'000'000. The key and the relay are replaced while both times stay.
  clock.set(1'800'000'000'000);
  auto again = join_group(conn.conn(), protector, "g1", std::string(64, 'c'),
                          "https://b.example", std::nullopt);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(again->relay_url, "https://b.example");
  EXPECT_EQ(again->group_key, std::string(64, 'c'));
  EXPECT_EQ(again->joined_at, 1'700'000'000'000);
  EXPECT_EQ(again->last_sync_at, 1'700'000'000'900);
}

TEST_F(SyncTest, JoiningAnotherGroupReplacesTheStoredOne) {
  testing::LogCapture log;
  auto made = create_group(conn.conn(), protector, "https://a.example").value();
  clock.set(1'800'000'000'000);
  auto joined = join_group(conn.conn(), protector, "feedfacefeedface", std::string(64, 'd'),
                           "https://b.example", std::nullopt);
  ASSERT_TRUE(joined) << joined.error().full_text();
  EXPECT_EQ(joined->id, "feedfacefeedface");
  EXPECT_EQ(load_group(conn.conn(), protector).value()->id, "feedfacefeedface");
  EXPECT_EQ(count_rows(conn.conn(), "sync_group"), 1);
  // The log names the group left and the group joined once each, but must not hold the key of the
  // one left.
  EXPECT_EQ(log.count("feedfacefeedface"), 1u);
  EXPECT_EQ(log.count(made.id), 1u);
  EXPECT_EQ(log.count(made.group_key), 0u);
}

TEST_F(SyncTest, KeyThatIsNotUtf8FailsEveryRead) {
  // The bytes FF and FE cannot occur in UTF-8. The seal itself is valid, so the load fails on what
  // it finds after unsealing.
  std::string sealed = keys::seal_secret(protector, "\xFF\xFE").value();
  auto stmt = sqlite::Statement::prepare(
      conn.conn(), "INSERT INTO sync_group (id, group_key, relay_url, joined_at) VALUES ('g', ?1, 'https://x', 1)");
  ASSERT_TRUE(stmt && stmt->bind_all(sealed) && stmt->run());
  auto loaded = load_group(conn.conn(), protector);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().full_text(), "组密钥不是合法的 UTF-8 十六进制");
}

TEST_F(SyncTest, DeviceIdentityIsMadeOnceAndSigns) {
  EXPECT_EQ(load_device(conn.conn()).value(), std::nullopt);
  auto device = ensure_device_identity(conn.conn(), protector);
  ASSERT_TRUE(device) << device.error().full_text();
  // An Ed25519 public key of 32 bytes is 64 digits in hex, while the 64 of the signature below are
  // raw bytes.
  EXPECT_EQ(device->pubkey.size(), 64u);
  EXPECT_EQ(device->id.size(), 16u);
  EXPECT_TRUE(device->seckey.starts_with("dpapi:"));
  EXPECT_EQ(device->hlc_last, "");
  EXPECT_TRUE(device_row_is_current(*device));
  EXPECT_EQ(ensure_device_identity(conn.conn(), protector).value(), device);
  EXPECT_EQ(load_device(conn.conn()).value(), device);

  auto sig = sign_with_device_key(protector, *device, "sealed bytes");
  ASSERT_TRUE(sig) << sig.error().full_text();
  EXPECT_EQ(sig->size(), 64u);
  EXPECT_TRUE(verify_signature(device->pubkey, "sealed bytes", *sig));
  EXPECT_FALSE(verify_signature(device->pubkey, "sealed bytez", *sig));
}

TEST_F(SyncTest, ASealedPackIsSignedAnewEachTimeAndVerifies) {
  auto device = ensure_device_identity(conn.conn(), protector).value();
  const std::string key(64, 'a');
  const std::string sealed = encrypt_pack(key, std::string(100'000, 'p')).value();
  auto first = sign_sealed_pack(protector, device, sealed);
  auto second = sign_sealed_pack(protector, device, sealed);
  ASSERT_TRUE(first && second);
  // Plain Ed25519 gives one signature for the same key and bytes. Here the two must differ, and
  // both must still verify over the same pack.
  EXPECT_NE(*first, *second);
  for (const std::string& sig : {*first, *second}) {
    EXPECT_TRUE(verify_signature(device.pubkey, sealed, sig));
    EXPECT_FALSE(verify_signature(device.pubkey, sealed.substr(1), sig));
  }
  // One byte less than a nonce and a tag together, so too short even for a pack of empty text.
  auto too_short = sign_sealed_pack(protector, device, sealed.substr(0, kPackNonceBytes + kPackTagBytes - 1));
  ASSERT_FALSE(too_short);
  EXPECT_EQ(too_short.error().full_text(), "密文太短");
}

TEST_F(SyncTest, OldFormatRowsAreReplacedWithAWarning) {
  testing::LogCapture log;
  exec(conn.conn(),
       "INSERT INTO device (id, pubkey, seckey, created_at) VALUES "
       "('old1', 'abcd', 'deadbeef', 1), ('old2', 'ef', 'plain:00', 2)");
  auto device = ensure_device_identity(conn.conn(), protector);
  ASSERT_TRUE(device) << device.error().full_text();
  EXPECT_NE(device->id, "old1");
  // Both old rows go and a single new identity takes their place, with one warning for the two.
  EXPECT_EQ(count_rows(conn.conn(), "device"), 1);
  EXPECT_EQ(log.count("同步设备身份是旧格式，换成 Ed25519（device id 会变）"), 1u);
}

TEST_F(SyncTest, SeckeyThatIsNoKeyDocumentCannotSign) {
  auto device = ensure_device_identity(conn.conn(), protector).value();
  // The seal opens, but its content is not a key, so the error comes from reading the key and not
  // from unsealing.
  device.seckey = keys::seal_secret(protector, "garbage").value();
  auto sig = sign_with_device_key(protector, device, "m");
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().full_text(), "设备私钥不合法（库被换过？）：InvalidEncoding");
}

}  // namespace
}  // namespace tamrisk::sync
