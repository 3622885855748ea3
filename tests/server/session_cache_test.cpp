// The sessions the server keeps between requests: an entry answers only at
// the store's commit count it was read at and before its expiry, and a
// request's look-up answers what the store holds after every write.
#include "server/session_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "domain/clock.h"
#include "server/session_user.h"
#include "store/auth.h"
#include "store/auth_session.h"
#include "store/blob.h"
#include "support/test_store.h"

namespace tamrisk::server {
namespace {

using domain::User;

const User kAlice{"u1", "a@x.cn", "Alice", false, "member"};

// Look-ups begun at t0 and answered at t0 or soon after it.
const SessionCache::Instant t0{};
const SessionCache::Instant soon = t0 + SessionCache::kFreshFor - std::chrono::milliseconds(1);

TEST(SessionCache, AnEntryAnswersAtTheCommitsItWasReadAtAndBeforeItsExpiry) {
  SessionCache cache;
  cache.keep("h", kAlice, 1000, 5, t0);
  EXPECT_EQ(cache.find("h", 5, 999, soon), kAlice);
  EXPECT_FALSE(cache.find("h", 5, 1000, t0)) << "expired at its instant";
  EXPECT_FALSE(cache.find("other", 5, 0, t0));
  // A commit since: gone, also for a look-up that still reads the old count.
  EXPECT_FALSE(cache.find("h", 6, 0, t0));
  EXPECT_FALSE(cache.find("h", 5, 0, t0));
  // A look-up begun before the commit the cache has seen is not kept.
  cache.keep("h", kAlice, 1000, 5, t0);
  EXPECT_FALSE(cache.find("h", 6, 0, t0));
  // One begun after it is; a newer one starts the cache over.
  cache.keep("h", kAlice, 1000, 6, t0);
  EXPECT_EQ(cache.find("h", 6, 0, t0), kAlice);
  cache.keep("g", kAlice, 1000, 7, t0);
  EXPECT_FALSE(cache.find("h", 7, 0, t0));
  EXPECT_EQ(cache.find("g", 7, 0, t0), kAlice);
}

TEST(SessionCache, AnEntryAnswersOnlyForAShortTimeAfterItsLookUpBegan) {
  SessionCache cache;
  cache.keep("h", kAlice, 1000, 1, t0);
  EXPECT_EQ(cache.find("h", 1, 0, soon), kAlice);
  EXPECT_FALSE(cache.find("h", 1, 0, t0 + SessionCache::kFreshFor));
  // Looked up again, it answers for a new while.
  cache.keep("h", kAlice, 1000, 1, t0 + SessionCache::kFreshFor);
  EXPECT_EQ(cache.find("h", 1, 0, soon + SessionCache::kFreshFor), kAlice);
}

TEST(SessionCache, StartsOverPastItsSize) {
  SessionCache cache;
  for (size_t i = 0; i <= SessionCache::kMostSessions; ++i)
    cache.keep(std::to_string(i), kAlice, 1000, 1, t0);
  EXPECT_FALSE(cache.find("0", 1, 0, t0));
  EXPECT_EQ(cache.find(std::to_string(SessionCache::kMostSessions), 1, 0, t0), kAlice);
}

// Whatever changed the session or its account, through the writer, the next
// request's look-up sees it.
TEST(SessionLookUp, AnswersWhatTheStoreHoldsAfterEveryWrite) {
  domain::ManualClock clock(1'000'000);
  testing::TempStore db(clock);
  AppState state{db.store, std::make_shared<const std::filesystem::path>(db.data_dir), nullptr};
  const int64_t hour = 3'600'000;
  std::string user_id;
  auto start_session = [&](int64_t lifetime) {
    auto conn = db.write();
    if (user_id.empty())
      user_id = auth::create_user(conn, "a@x.cn", "Alice", "password1", false, clock.now_ms()).value().id;
    return auth::create_session(conn, user_id, clock.now_ms(), lifetime).value();
  };
  auto who = [&](const std::string& token) -> std::optional<User> {
    Request request;
    request.headers.set("authorization", "Bearer " + token);
    auto user = auth::current_user(state, request);
    EXPECT_TRUE(user) << user.error().message;
    return user ? *user : std::nullopt;
  };
  auto write = [&](const std::string& sql) {
    auto conn = db.write();
    ASSERT_TRUE(conn->exec(sql.c_str()));
  };

  const std::string token = start_session(hour);
  ASSERT_TRUE(who(token));
  EXPECT_EQ(who(token)->display_name, "Alice");
  {
    auto conn = db.write();
    ASSERT_TRUE(auth::update_user_role(conn, user_id, "viewer").value());
  }
  EXPECT_EQ(who(token)->role, "viewer");
  write("UPDATE user SET display_name = 'Alicia'");
  EXPECT_EQ(who(token)->display_name, "Alicia");
  {
    auto conn = db.write();
    EXPECT_EQ(auth::delete_session(conn, token).value(), true);
  }
  EXPECT_FALSE(who(token));

  // Ended by its expiry, with nothing written meanwhile: nobody, and the
  // row is removed.
  const std::string brief = start_session(hour);
  ASSERT_TRUE(who(brief));
  clock.advance(hour);
  EXPECT_FALSE(who(brief));
  auto read = db.read();
  auto left = sqlite::Statement::prepare(read.conn(), "SELECT COUNT(*) FROM session WHERE token = ?1").value();
  ASSERT_TRUE(left.bind(1, files::sha256_hex(brief)));
  ASSERT_TRUE(left.step().value());
  EXPECT_EQ(left.get_i64(0).value(), 0);
}

// Another program on the same data folder (a second copy started there, or
// the sqlite3 shell) commits through connections of its own, which this
// store does not count: what it ends is still ended once an entry's short
// time is up.
TEST(SessionLookUp, SeesWhatAnotherProgramWroteOnceAnEntrysTimeIsUp) {
  domain::ManualClock clock(1'000'000);
  testing::TempStore db(clock);
  AppState state{db.store, std::make_shared<const std::filesystem::path>(db.data_dir), nullptr};
  std::string user_id, token;
  {
    auto conn = db.write();
    user_id = auth::create_user(conn, "a@x.cn", "Alice", "password1", false, clock.now_ms()).value().id;
    token = auth::create_session(conn, user_id, clock.now_ms(), 3'600'000).value();
  }
  auto signed_in = [&] {
    Request request;
    request.headers.set("authorization", "Bearer " + token);
    auto user = auth::current_user(state, request);
    EXPECT_TRUE(user) << user.error().message;
    return user && user->has_value();
  };
  ASSERT_TRUE(signed_in());
  pool::StoreOptions options;
  options.protector = db.protector;
  options.secrets = db.secrets;
  options.clock = clock;
  auto other = pool::open_store(db.path, options);
  ASSERT_TRUE(other) << other.error().full_text();
  {
    auto conn = pool::write_conn(*other).value();
    ASSERT_TRUE(auth::delete_user_sessions(conn, user_id));  // a password reset there
  }
  std::this_thread::sleep_for(SessionCache::kFreshFor + std::chrono::milliseconds(20));
  EXPECT_FALSE(signed_in());
}

}  // namespace
}  // namespace tamrisk::server
