// User accounts, login sessions, workspace invites and recovery codes over a
// fresh database.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "store/auth.h"
#include "store/auth_invite.h"
#include "store/auth_session.h"
#include "store/blob.h"
#include "support/test_store.h"

namespace tamrisk {
namespace {

using testing::TempStore;

// A fixed moment in milliseconds, handed to the calls as the current time, so expiry can be
// checked to the millisecond without waiting.
constexpr int64_t T = 1'700'000'000'000;
constexpr int64_t kDay = 86'400'000;

// A writable connection of its own on the same file, as a second process
// would hold it: not serialised by the store's write pool.
pool::PooledConn independent_connection(const std::string& path) {
  // Without the create flag a wrong path is an error instead of a new, empty database.
  auto conn = sqlite::Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_URI);
  if (!conn) throw std::runtime_error(conn.error().full_text());
  if (auto init = pool::init_write_connection(*conn); !init)
    throw std::runtime_error(init.error().full_text());
  return pool::PooledConn(nullptr, std::move(*conn));
}

// Throws on failure because gtest's fatal assertions cannot be used in a function that returns a
// value; the exception then fails the test that called it.
domain::User make_user(pool::PooledConn& conn, std::string email, std::string name,
                       bool owner = false, int64_t at = T) {
  auto user = auth::create_user(conn, email, name, "pw", owner, at);
  if (!user) throw std::runtime_error(user.error().full_text());
  return *user;
}

TEST(Users, CreateTrimsEmailAndNameButNotPassword) {
  TempStore db;
  auto conn = db.write();
  // Trimming covers the ideographic space U+3000 and the tab as well as the plain blank. The
  // password keeps its blanks, so "secret" without them does not match below.
  auto user = auth::create_user(conn, " \u3000ann@x.org\t", "  Ann  ", " secret ", true, T);
  ASSERT_TRUE(user) << user.error().full_text();
  EXPECT_EQ(user->email, "ann@x.org");
  EXPECT_EQ(user->display_name, "Ann");
  EXPECT_TRUE(user->is_owner);
  EXPECT_EQ(user->role, "owner");
  EXPECT_EQ(*auth::user_by_id(conn, user->id), user);

  auto hash = auth::password_hash_by_email(conn, "ANN@x.org ");
  // Two layers are checked: the outer one says whether the query worked, the inner one whether it
  // found an account. Elsewhere in these tests EXPECT_FALSE on a dereferenced result means a query
  // that worked and found nothing.
  ASSERT_TRUE(hash && *hash);
  EXPECT_TRUE(auth::verify_password(" secret ", **hash));
  EXPECT_FALSE(auth::verify_password("secret", **hash));

  auto editor = make_user(conn, "bo@x.org", "Bo");
  EXPECT_EQ(editor.role, "editor");
  EXPECT_FALSE(editor.is_owner);
}

TEST(Users, EmailLookupFoldsAsciiCaseOnly) {
  TempStore db;
  auto conn = db.write();
  auto ann = make_user(conn, "ann@x.org", "Ann");
  auto found = auth::user_by_email(conn, "  ANN@X.ORG ");
  ASSERT_TRUE(found && *found);
  EXPECT_EQ((*found)->id, ann.id);

  make_user(conn, "émile@x.org", "Émile");
  EXPECT_FALSE(*auth::user_by_email(conn, "Émile@x.org"));  // non-ASCII case differs
  EXPECT_FALSE(*auth::user_by_email(conn, "nobody@x.org"));
  EXPECT_FALSE(*auth::password_hash_by_email(conn, "nobody@x.org"));
  EXPECT_FALSE(*auth::user_by_id(conn, "no-such-id"));

  auto duplicate = auth::create_user(conn, " Ann@X.org", "Ann 2", "pw", false, T);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().cause(), store::StoreError::Cause::Database);
}

TEST(Users, ListCountRolesAndPasswords) {
  TempStore db;
  auto conn = db.write();
  EXPECT_EQ(*auth::count_users(conn), 0);
  EXPECT_TRUE(auth::select_users(conn)->empty());

  // The owner is inserted first but with the later time, so the order expected below can come only
  // from the creation time and not from the order of insertion.
  auto owner = make_user(conn, "o@x", "O", true, T + 2);
  auto editor = make_user(conn, "e@x", "E", false, T + 1);
  EXPECT_EQ(*auth::count_users(conn), 2);
  auto users = *auth::select_users(conn);
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].id, editor.id);  // oldest first
  EXPECT_EQ(users[1].id, owner.id);

  // The owner's role cannot be changed. The answer is false, the same as for an unknown id, so
  // false alone does not tell the two apart.
  EXPECT_FALSE(*auth::update_user_role(conn, owner.id, "viewer"));
  EXPECT_EQ((*auth::user_by_id(conn, owner.id))->role, "owner");
  EXPECT_TRUE(*auth::update_user_role(conn, editor.id, "viewer"));
  EXPECT_EQ((*auth::user_by_id(conn, editor.id))->role, "viewer");
  EXPECT_FALSE(*auth::update_user_role(conn, "missing", "viewer"));

  ASSERT_TRUE(auth::set_password(conn, editor.id, "new pw"));
  EXPECT_TRUE(auth::verify_password("new pw", **auth::password_hash_by_email(conn, "e@x")));
  // An unknown id is no error here: the call succeeds though no account matches.
  EXPECT_TRUE(auth::set_password(conn, "missing", "x"));
}

TEST(Sessions, ValidStrictlyBeforeExpiry) {
  TempStore db;
  auto conn = db.write();
  auto user = make_user(conn, "a@x", "A");
  // Thirty days in milliseconds, 30 × 86'400'000. This is already more than a 32-bit int can hold.
  constexpr int64_t L = 2'592'000'000;
  auto token = auth::create_session(conn, user.id, T, L);
  ASSERT_TRUE(token);
  EXPECT_EQ(token->size(), 64u);

  // The last valid millisecond. One later, at T + L, the session has expired.
  auto before = auth::session_user(conn, *token, T + L - 1);
  ASSERT_TRUE(before && *before);
  EXPECT_EQ(**before, user);

  auto lookup = *auth::lookup_session(conn, *token, T + L);
  EXPECT_EQ(lookup.state, auth::SessionState::expired);
  EXPECT_FALSE(lookup.user);
  EXPECT_EQ(lookup.token_hash, files::sha256_hex(*token));
  // lookup never writes: the row is still there to be judged valid earlier.
  EXPECT_EQ(auth::lookup_session(conn, *token, T)->state, auth::SessionState::valid);

  // The order matters: lookup_session has to be tried before this call, because this one deletes
  // the expired row.
  EXPECT_FALSE(*auth::session_user(conn, *token, T + L));
  // session_user on a writable connection removed the expired row.
  EXPECT_EQ(auth::lookup_session(conn, *token, T)->state, auth::SessionState::none);
}

TEST(Sessions, ExpiredOnReadConnectionAnswersNothingAndKeepsRow) {
  TempStore db;
  std::string token;
  {
    auto conn = db.write();
    auto user = make_user(conn, "a@x", "A");
    token = *auth::create_session(conn, user.id, T, 10);
  }
  // A read connection cannot remove the expired row, so session_user must answer with no user and
  // not with an error.
  auto read = db.read();
  auto resolved = auth::session_user(read, token, T + 10);
  ASSERT_TRUE(resolved) << resolved.error().full_text();
  EXPECT_FALSE(*resolved);
  EXPECT_EQ(auth::lookup_session(read, token, T + 10)->state, auth::SessionState::expired);
  auto write = db.write();
  // The count of 1 proves that the row outlived the read. The hash is also what lookup_session
  // reports, so a caller can delete by it without keeping the token.
  EXPECT_EQ(*auth::delete_session_by_hash(write, files::sha256_hex(token)), 1);
}

TEST(Sessions, OnlyThePlainTokenResolves) {
  TempStore db;
  auto conn = db.write();
  auto user = make_user(conn, "a@x", "A");
  auto token = *auth::create_session(conn, user.id, T, kDay);
  // The first case presents the stored hash itself, which must not pass as a token. A blank after
  // the token is not trimmed away either, unlike with e-mail addresses.
  for (std::string presented : {files::sha256_hex(token), token + " ", std::string(), std::string("zz")}) {
    EXPECT_FALSE(*auth::session_user(conn, presented, T)) << presented;
    EXPECT_EQ(auth::lookup_session(conn, presented, T)->state, auth::SessionState::none);
  }
}

TEST(Sessions, LogoutUserWideDeletionAndRoleChange) {
  TempStore db;
  auto conn = db.write();
  auto a = make_user(conn, "a@x", "A");
  auto b = make_user(conn, "b@x", "B");
  auto a1 = *auth::create_session(conn, a.id, T, kDay);
  auto a2 = *auth::create_session(conn, a.id, T, kDay);
  auto b1 = *auth::create_session(conn, b.id, T, kDay);
  // Two logins of one account at the same instant still get different tokens.
  EXPECT_NE(a1, a2);

  // The role belongs to the account and not to the session, so a session opened earlier shows the
  // new role at once.
  EXPECT_TRUE(*auth::update_user_role(conn, a.id, "viewer"));
  EXPECT_EQ((*auth::session_user(conn, a1, T))->role, "viewer");

  EXPECT_TRUE(*auth::delete_session(conn, a1));
  EXPECT_FALSE(*auth::delete_session(conn, a1));
  EXPECT_FALSE(*auth::session_user(conn, a1, T));
  EXPECT_TRUE(*auth::session_user(conn, a2, T));

  // Only a2 is left to count, since a1 was logged out above. The session of the other account
  // stays valid.
  EXPECT_EQ(*auth::delete_user_sessions(conn, a.id), 1);
  EXPECT_FALSE(*auth::session_user(conn, a2, T));
  EXPECT_TRUE(*auth::session_user(conn, b1, T));
}

TEST(Sessions, DeletedAccountTakesItsSessions) {
  TempStore db;
  auto conn = db.write();
  auto a = make_user(conn, "a@x", "A");
  auto token = *auth::create_session(conn, a.id, T, kDay);
  // Deletes the account row alone, by plain SQL, so the session must disappear along with it. The
  // later delete_session then finds nothing and answers false.
  ASSERT_TRUE(conn->exec(("DELETE FROM user WHERE id = '" + a.id + "'").c_str()));
  EXPECT_FALSE(*auth::session_user(conn, token, T));
  EXPECT_EQ(*auth::delete_session(conn, token), false);
}

TEST(Invites, ConsumableStrictlyBeforeExpiryAndOnce) {
  TempStore db;
  auto conn = db.write();
  constexpr int64_t week = 604'800'000;
  auto invite = auth::insert_invite(conn, std::string_view("  new@x  "), "note", "owner-id", T, week);
  ASSERT_TRUE(invite);
  EXPECT_EQ(invite->code.size(), 64u);
  EXPECT_EQ(invite->email, "new@x");
  EXPECT_EQ(invite->expires_at, T + week);
  EXPECT_EQ(*auth::invite_by_code(conn, invite->code), invite);

  // An attempt at the moment of expiry is refused and must leave the invite untouched, or the next
  // line could not succeed one millisecond earlier.
  EXPECT_FALSE(*auth::consume_invite(conn, invite->code, "u1", T + week));
  EXPECT_TRUE(*auth::consume_invite(conn, invite->code, "u1", T + week - 1));
  // The time lies before expiry, so only the earlier use can be the reason for this refusal. The
  // first user and time stay recorded.
  EXPECT_FALSE(*auth::consume_invite(conn, invite->code, "u2", T + week - 2));
  auto used = **auth::invite_by_code(conn, invite->code);
  EXPECT_EQ(used.used_by, "u1");
  EXPECT_EQ(used.used_at, T + week - 1);

  // A used invite cannot be withdrawn; its row remains as the record of who used it.
  EXPECT_FALSE(*auth::delete_unused_invite(conn, invite->code));
  EXPECT_TRUE(*auth::invite_by_code(conn, invite->code));
  EXPECT_FALSE(*auth::consume_invite(conn, "no-such-code", "u1", T));
  EXPECT_FALSE(*auth::invite_by_code(conn, invite->code.substr(0, 10)));
}

TEST(Invites, WithoutLifetimeOrEmailAndWithdrawal) {
  TempStore db;
  auto conn = db.write();
  auto forever = *auth::insert_invite(conn, std::nullopt, "", "o", T, std::nullopt);
  EXPECT_FALSE(forever.email);
  EXPECT_FALSE(forever.expires_at);
  // A blank address is trimmed but stays present as an empty text, distinct from the absent
  // address of the invite above.
  auto blank = *auth::insert_invite(conn, std::string_view("   "), "", "o", T, std::nullopt);
  EXPECT_EQ((*auth::invite_by_code(conn, blank.code))->email, std::optional<std::string>(""));

  // Without a lifetime nothing expires: the code is still accepted a hundred years after it was
  // issued.
  EXPECT_TRUE(*auth::consume_invite(conn, forever.code, "u1", T + 100 * 365 * kDay));
  EXPECT_TRUE(*auth::delete_unused_invite(conn, blank.code));
  EXPECT_FALSE(*auth::invite_by_code(conn, blank.code));
  EXPECT_FALSE(*auth::delete_unused_invite(conn, blank.code));
}

TEST(Invites, ListIsTheHundredNewest) {
  TempStore db;
  auto conn = db.write();
  // The creation times rise with the number in the note, so the hundred newest of 0 to 149 run
  // from 149 down to 50.
  for (int i = 0; i < 150; ++i)
    ASSERT_TRUE(auth::insert_invite(conn, std::nullopt, std::to_string(i), "o", T + i, std::nullopt));
  auto invites = *auth::select_invites(conn);
  ASSERT_EQ(invites.size(), 100u);
  EXPECT_EQ(invites.front().note, "149");
  EXPECT_EQ(invites.back().note, "50");
}

TEST(Invites, TwoConcurrentWritersTakeACodeOnce) {
  TempStore db;
  std::string code;
  {
    auto conn = db.write();
    code = auth::insert_invite(conn, std::nullopt, "", "o", T, std::nullopt)->code;
  }
  // A race goes wrong only now and then, so it is repeated.
  for (int round = 0; round < 20; ++round) {
    {
      // Makes the same code usable again. The block returns the pool's connection before the first
      // thread is given one below.
      auto conn = db.write();
      ASSERT_TRUE(conn->exec("UPDATE invite SET used_by = NULL, used_at = NULL"));
    }
    std::atomic<int> taken{0};
    std::atomic<bool> go{false};
    // Each thread owns the connection it is given. Both spin on go, so neither begins before the
    // other has been created.
    auto racer = [&](pool::PooledConn conn, std::string user) {
      while (!go) std::this_thread::yield();
      auto took = auth::consume_invite(conn, code, user, T);
      // The loser must get a plain false: a busy or locked error from the database would fail
      // here.
      ASSERT_TRUE(took) << took.error().full_text();
      if (*took) ++taken;
    };
    std::thread first(racer, db.write(), "first");
    // Two connections from the store's pool would be serialised before they reached the database,
    // so the second writer comes from outside it.
    std::thread second(racer, independent_connection(db.path), "second");
    go = true;
    first.join();
    second.join();
    EXPECT_EQ(taken, 1) << "round " << round;
  }
}

TEST(RecoveryCodes, StoredHashMatchesUntilCleared) {
  TempStore db;
  auto conn = db.write();
  auto user = make_user(conn, "a@x", "A");
  // An account starts without a recovery hash, and the query answers that with nothing instead of
  // an error.
  EXPECT_FALSE(*auth::recovery_hash_by_email(conn, "a@x"));

  std::string code = auth::generate_recovery_code();
  ASSERT_TRUE(auth::set_recovery_hash(conn, user.id, auth::hash_recovery_code(code)));
  // Looked up with blanks and capitals, so the address is trimmed and folded as for the password
  // hash.
  auto stored = *auth::recovery_hash_by_email(conn, " A@X ");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(auth::recovery_code_matches(*stored, code));

  // The recovery route clears the hash after use: the code then opens nothing.
  ASSERT_TRUE(auth::set_recovery_hash(conn, user.id, std::nullopt));
  EXPECT_FALSE(*auth::recovery_hash_by_email(conn, "a@x"));
  // As with set_password, an unknown id is not reported as an error.
  EXPECT_TRUE(auth::set_recovery_hash(conn, "missing", std::string_view("x")));
  EXPECT_FALSE(*auth::recovery_hash_by_email(conn, "nobody@x"));
}

}  // namespace
}  // namespace tamrisk
