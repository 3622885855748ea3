/*
 * Tests the protection of stored secrets from the key file upward: first a UserKeyProtector alone,
 * then the text forms open_secret accepts, then the app_secret table together with the in-memory
 * AppSecrets map. Writes take a connection and the map, while get takes only the map, so the table
 * tests check the two sides separately, by SQL and by get. The last test opens a store twice on
 * one path to show that an empty map is filled from the rows.
 */
#include "store/keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "domain/clock.h"
#include "platform/secret_protector.h"
#include "store/pool.h"
#include "support/test_store.h"

namespace tamrisk::keys {
namespace {

using platform::UserKeyProtector;
using tamrisk::testing::LogCapture;
using tamrisk::testing::TempDir;
using tamrisk::testing::TempStore;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st{};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits, so the result compares directly with 0600 or 0700. If stat
  // fails, st is still zeroed and the caller's comparison fails too.
  return st.st_mode & 0777;
}

TEST(UserKeyProtector, RoundTripsAndMakesAPrivateKeyFileOnFirstProtect) {
  TempDir dir;
  auto key = dir / "config" / "tamrisk" / "protect.key";
  UserKeyProtector protector(key);
  // Must run before the first protect, which is the call that makes the key file and its
  // directories.
  EXPECT_FALSE(std::filesystem::exists(key));

  auto blob = protector.protect("秘密 key");
  ASSERT_TRUE(blob);
  EXPECT_EQ(protector.unprotect(*blob), "秘密 key");
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_EQ(mode_of(key), 0600u);
  EXPECT_EQ(mode_of(key.parent_path()), 0700u);

  // Same bytes, fresh nonce: two blobs differ, and both open.
  auto again = protector.protect("秘密 key");
  EXPECT_NE(*again, *blob);
  // A second protector on the same key file is the same user.
  EXPECT_EQ(UserKeyProtector(key).unprotect(*blob), "秘密 key");
}

TEST(UserKeyProtector, AnotherUserCannotOpenTheBlob) {
  TempDir dir;
  UserKeyProtector alice(dir / "alice" / "protect.key");
  UserKeyProtector bob(dir / "bob" / "protect.key");
  auto blob = alice.protect("x").value();
  // Without this call bob would have no key file, and the refusal below would show only a missing
  // key, not a wrong one.
  ASSERT_TRUE(bob.protect("y"));  // bob has a key of his own
  EXPECT_EQ(bob.unprotect(blob), std::nullopt);
}

TEST(UserKeyProtector, OpeningNeverMakesAKey) {
  TempDir dir;
  // This protector does make a key, under "a", so the blob is well formed and the refusal below
  // comes from the missing key under "b".
  auto blob = UserKeyProtector(dir / "a" / "protect.key").protect("x").value();
  UserKeyProtector fresh(dir / "b" / "protect.key");
  EXPECT_EQ(fresh.unprotect(blob), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "b" / "protect.key"));
}

TEST(UserKeyProtector, DamagedBlobsAndKeyFilesFail) {
  TempDir dir;
  UserKeyProtector protector(dir / "k" / "protect.key");
  std::string blob = protector.protect("hello").value();

  // The loop covers a single changed bit in the last byte, a different first byte, a blob cut to
  // 20 bytes and an empty one. Each must give nullopt rather than altered text.
  std::string flipped = blob;
  flipped.back() ^= 1;
  std::string relabelled = blob;
  relabelled[0] = 2;
  for (const std::string& bad : {flipped, relabelled, blob.substr(0, 20), std::string()})
    EXPECT_EQ(protector.unprotect(bad), std::nullopt);

  // A key file of the wrong length is refused, not replaced.
  std::ofstream(dir / "short.key") << "too short";
  // The temporary stream above closes at the end of its statement, so the nine characters are on
  // disk before protect looks at them.
  UserKeyProtector broken(dir / "short.key");
  EXPECT_EQ(broken.protect("x"), std::nullopt);
  // Still nine bytes, so the failed protect wrote no new key. A replaced key could not open blobs
  // made with the one before it.
  EXPECT_EQ(std::filesystem::file_size(dir / "short.key"), 9u);

  EXPECT_EQ(UserKeyProtector("").protect("x"), std::nullopt);
}

// A protector that can never protect, as when the user's key cannot be made.
struct RefusingProtector : platform::SecretProtector {
  std::optional<std::string> protect(std::string_view) const override { return std::nullopt; }
  std::optional<std::string> unprotect(std::string_view) const override { return std::nullopt; }
};

TEST(OpenSecret, ReadsEachStoredForm) {
  TempDir dir;
  UserKeyProtector protector(dir / "protect.key");
  std::string sealed = seal_secret(protector, "abc").value();
  // rfind with position 0 can match only at the start, so a result of 0 means the text begins with
  // the prefix.
  EXPECT_EQ(sealed.rfind("dpapi:", 0), 0u);
  // Index 6 is just past the six characters of "dpapi:"; everything after it must be lower-case
  // hex.
  EXPECT_EQ(sealed.find_first_not_of("0123456789abcdef", 6), std::string::npos);

  struct Case {
    std::string stored;
    std::optional<std::string> clear;  // nothing: an error
    // Matters only when clear is empty. Most failing cases stop at hex decoding, so that is the
    // default.
    store::StoreError::Cause cause = store::StoreError::Cause::Hex;
  };
  // 61, 62 and 63 are the bytes of "abc", so 616263 opens with or without its prefix, and 6A6b
  // gives "jk". "dpapi:abc" has an odd number of digits and fails as hex. The last case keeps ten
  // good digits, five bytes, so decoding succeeds and the protector refuses, which is why its
  // cause is Message.
  const Case cases[] = {
      {sealed, "abc"},
      {"plain:616263", "abc"},
      {"616263", "abc"},
      {"PLAIN:616263", std::nullopt},  // the prefix is case-sensitive: whole text as hex
      {"6A6b", "jk"},                  // either case of digits
      {"plain:", ""},
      {"", ""},
      {"dpapi", std::nullopt},  // five letters: hex-decoded as a whole
      {"plain", std::nullopt},
      {"dpapi:abc", std::nullopt},
      {"plain:zz", std::nullopt},
      {"dpapi:" + std::string(sealed.substr(6, 10)), std::nullopt, store::StoreError::Cause::Message},
  };
  for (const Case& c : cases) {
    auto opened = open_secret(protector, c.stored);
    if (c.clear) {
      // value_or turns an unexpected error into a plain mismatch, so the loop goes on to the
      // remaining cases.
      EXPECT_EQ(opened.value_or("<error>"), *c.clear) << c.stored;
    } else {
      ASSERT_FALSE(opened) << c.stored;
      EXPECT_EQ(opened.error().cause(), c.cause) << c.stored;
    }
  }
}

TEST(OpenSecret, AnotherUsersValueGivesTheFixedMessage) {
  TempDir dir;
  std::string sealed = seal_secret(UserKeyProtector(dir / "a.key"), "x").value();
  // Nothing was protected with b.key, so no key exists there. The protector answers with a bare
  // nullopt, and open_secret turns that into an error with this text.
  auto opened = open_secret(UserKeyProtector(dir / "b.key"), sealed);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().full_text(), "DPAPI 解不开（换了 Windows 用户/机器？）");
}

// Runs a query that must yield a row and returns its first column as an integer, so it serves for
// updated_at as well as for counts.
int64_t rows(pool::PooledConn& conn, const char* sql) {
  auto stmt = sqlite::Statement::prepare(conn.conn(), sql).value();
  EXPECT_TRUE(stmt.step().value());
  return stmt.get_i64(0).value();
}

TEST(Secrets, SettingTwiceKeepsOneRowWithTheSecondValue) {
  domain::ManualClock clock(1'000);
  TempStore db(clock);
  auto conn = db.write();
  ASSERT_TRUE(set(conn.conn(), *db.protector, "resend.key", "first", *db.secrets));
  // Moving the clock between the two writes lets updated_at show which of them the row comes from.
  clock.set(2'000);
  ASSERT_TRUE(set(conn.conn(), *db.protector, "resend.key", "second", *db.secrets));
  EXPECT_EQ(rows(conn, "SELECT COUNT(*) FROM app_secret"), 1);
  EXPECT_EQ(rows(conn, "SELECT updated_at FROM app_secret"), 2'000);
  EXPECT_EQ(get("resend.key", *db.secrets), "second");

  // The stored value is protected, never the clear text.
  auto stmt = sqlite::Statement::prepare(conn.conn(), "SELECT value FROM app_secret").value();
  ASSERT_TRUE(stmt.step().value());
  std::string stored = stmt.get_text(0).value();
  EXPECT_EQ(stored.rfind("dpapi:", 0), 0u);
  EXPECT_EQ(open_secret(*db.protector, stored).value(), "second");
}

TEST(Secrets, FailedProtectionStoresNothing) {
  TempStore db;
  auto conn = db.write();
  ASSERT_TRUE(set(conn.conn(), *db.protector, "imap.pass", "old", *db.secrets));
  // The first refusal meets a name that already has a row, the second a new name. Neither may
  // touch the map, and the count of 1 is the row from the successful set.
  EXPECT_FALSE(set(conn.conn(), RefusingProtector(), "imap.pass", "new", *db.secrets));
  EXPECT_FALSE(set(conn.conn(), RefusingProtector(), "imap.user", "me", *db.secrets));
  EXPECT_EQ(rows(conn, "SELECT COUNT(*) FROM app_secret"), 1);
  EXPECT_EQ(get("imap.pass", *db.secrets), "old");
  EXPECT_EQ(get("imap.user", *db.secrets), std::nullopt);
}

TEST(Secrets, DeleteAnswersWhetherARowWentAndAlwaysClearsTheMap) {
  TempStore db;
  auto conn = db.write();
  ASSERT_TRUE(set(conn.conn(), *db.protector, "amap.web_key", "k", *db.secrets));
  EXPECT_TRUE(delete_secret(conn.conn(), "amap.web_key", *db.secrets).value());
  EXPECT_EQ(get("amap.web_key", *db.secrets), std::nullopt);

  // put changes only the map, so the delete finds no row. That is a false answer, not an error,
  // and the map entry goes all the same.
  db.secrets->put("qweather.key", "only in memory");
  EXPECT_FALSE(delete_secret(conn.conn(), "qweather.key", *db.secrets).value());
  EXPECT_EQ(get("qweather.key", *db.secrets), std::nullopt);
}

TEST(Secrets, ConfiguredNamesFollowTheTableOrderAndOnlyKnownNames) {
  AppSecrets secrets;
  // Added in an order that differs from the expected one, so the result cannot simply follow
  // insertion. get still finds custom.name, which configured_names leaves out.
  secrets.put("qweather.key", "q");
  secrets.put("custom.name", "c");
  secrets.put("amap.web_key", "a");
  EXPECT_EQ(configured_names(secrets), (std::vector<std::string>{"amap.web_key", "qweather.key"}));
  EXPECT_EQ(get("custom.name", secrets), "c");
}

TEST(Secrets, LoadSkipsValuesThatCannotBeOpenedAndKeepsTheirRows) {
  TempStore db;
  auto conn = db.write();
  std::string other_user = seal_secret(UserKeyProtector(db.dir / "other.key"), "theirs").value();
  // The bytes ff and fe never occur in UTF-8. Sealing accepts them; the load is what turns the
  // value away.
  std::string not_utf8 = seal_secret(*db.protector, "\xff\xfe").value();
  auto insert = sqlite::Statement::prepare(
                    conn.conn(), "INSERT INTO app_secret (name, value, updated_at) VALUES (?1, ?2, 1)")
                    .value();
  // Inserted by plain SQL, since set would write only the sealed form. The first three open; the
  // others fail on bad hex, a foreign key and text that is not UTF-8.
  const std::pair<std::string, std::string> stored[] = {
      {"amap.web_key", seal_secret(*db.protector, "mine").value()},
      {"resend.key", "plain:616263"},
      {"imap.user", "616263"},
      {"imap.pass", "dpapi:abc"},
      {"feishu.app_id", other_user},
      {"qweather.host", not_utf8},
  };
  for (const auto& [name, value] : stored) {
    ASSERT_TRUE(insert.bind_all(name, value));
    ASSERT_TRUE(insert.run());
    // SQLite refuses new bindings on a statement that has run until it is reset.
    ASSERT_TRUE(insert.reset());
  }
  // In the map but not in the table, so it survives only if the load merges instead of replacing.
  db.secrets->put("stale", "gone after the load");

  LogCapture log;
  ASSERT_TRUE(load_all(conn.conn(), *db.protector, *db.secrets));
  EXPECT_EQ(configured_names(*db.secrets),
            (std::vector<std::string>{"amap.web_key", "resend.key", "imap.user"}));
  EXPECT_EQ(get("amap.web_key", *db.secrets), "mine");
  EXPECT_EQ(get("resend.key", *db.secrets), "abc");
  EXPECT_EQ(get("stale", *db.secrets), std::nullopt);
  EXPECT_EQ(log.count("服务密钥解不开（换了 Windows 用户？），已忽略"), 3u);
  for (const char* name : {"imap.pass", "feishu.app_id", "qweather.host"})
    EXPECT_EQ(log.count(std::string("name=") + name), 1u) << name;
  // All six rows remain, including the three whose values were skipped.
  EXPECT_EQ(rows(conn, "SELECT COUNT(*) FROM app_secret"), 6);
}

TEST(Secrets, LoadFailureKeepsTheOldMap) {
  TempStore db;
  auto conn = db.write();
  db.secrets->put("resend.key", "kept");
  // The row 'a' would open as "a", but 'b' holds a blob where text is expected. That fails the
  // whole load, unlike a secret that cannot be opened, and nothing from 'a' may reach the map.
  ASSERT_TRUE(conn->exec("INSERT INTO app_secret VALUES ('a', 'plain:61', 1), ('b', x'3432', 1);"));
  auto loaded = load_all(conn.conn(), *db.protector, *db.secrets);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().cause(), store::StoreError::Cause::Database);
  EXPECT_EQ(get("resend.key", *db.secrets), "kept");
  EXPECT_EQ(get("a", *db.secrets), std::nullopt);
}

TEST(Secrets, OpeningTheStoreLoadsThem) {
  TempDir dir;
  auto protector = std::make_shared<UserKeyProtector>(dir / "user" / "protect.key");
  pool::StoreOptions options;
  options.protector = protector;
  options.secrets = std::make_shared<AppSecrets>();
  std::string path = (dir / "data" / "tamrisk.db").string();
  {
    // The inner block ends the connection and then the store before the same path is opened again.
    auto store = pool::open_store(path, options).value();
    auto conn = pool::write_conn(store).value();
    ASSERT_TRUE(set(conn, store, "feishu.app_secret", "s3cret"));
  }
  // A new, empty map with the same protector: the value found below can only have come from the
  // database.
  options.secrets = std::make_shared<AppSecrets>();
  auto reopened = pool::open_store(path, options).value();
  // Compares pointers: the store uses the caller's map itself, not a copy.
  EXPECT_EQ(reopened.secrets, options.secrets);
  EXPECT_EQ(get("feishu.app_secret", *reopened.secrets), "s3cret");
}

}  // namespace
}  // namespace tamrisk::keys
