// The account routes through the real program on 127.0.0.1: first run,
// sign-in and out, the throttle, recovery, invite codes and sign-up. Rows
// the routes cannot make (a session already past its end, an invite at its
// expiry) are written through a second store handle on the program's file.
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "domain/clock.h"
#include "json/reader.h"
#include "json/writer.h"
#include "process_support.h"
#include "program_store.h"
#include "store/auth.h"
#include "store/auth_invite.h"
#include "store/auth_session.h"
#include "store/pool.h"
#include "support/error_text.h"
#include "support/http_client.h"

namespace {

using tamrisk::json::Value;
using tamrisk::testing::error_of;
using tamrisk::testing::http_json;

// Uses EXPECT, not ASSERT, because a function that returns a value cannot hold a fatal gtest
// check. A reply that isn't JSON fails the test with its text shown, and the caller goes on with
// an empty Value.
Value parse(const std::string& text) {
  auto value = tamrisk::json::parse(text);
  EXPECT_TRUE(value.has_value()) << text;
  return value ? *value : Value();
}

// gtest builds a new fixture object for each test, so each one has its own ProgramRun. The tests
// count on starting with no account, since the bootstrap route accepts just the first one.
class AccountsProcess : public ::testing::Test {
 protected:
  // The address can be asked for once the program is up, so the wait comes first. A fatal failure
  // here skips the test body, while TearDown still stops the program.
  void SetUp() override {
    run.start_and_wait();
    address = run.bound_address();
    ASSERT_FALSE(address.empty()) << run.log();
  }
  void TearDown() override { run.stop(); }

  // Leaving out the token is how the tests make a call without a session.
  tamrisk::testing::HttpReply post(const std::string& path, const Value& body, const std::string& token = {}) {
    return http_json(address, "POST", path, tamrisk::json::to_text(body), token);
  }
  tamrisk::testing::HttpReply get(const std::string& path, const std::string& token = {}) {
    return http_json(address, "GET", path, {}, token);
  }

  // Makes the owner account. The reply carries a session token, the user and a recovery code, and
  // tests pick what they need from it. It works once in a test: a second bootstrap is answered
  // with 400.
  Value bootstrap() {
    auto r = post("/api/auth/bootstrap", Value::object()
                                             .set("email", "owner@x.cn")
                                             .set("displayName", "Owner")
                                             .set("password", "password1"));
    EXPECT_EQ(r.status, 200) << r.body;
    return parse(r.body);
  }

  tamrisk::testing::HttpReply login(const std::string& email, const std::string& password) {
    return post("/api/auth/login", Value::object().set("email", email).set("password", password));
  }

  // The address doubles as the display name and the password is fixed, so callers vary just the
  // code and the address. The raw reply comes back because some callers expect a refusal.
  tamrisk::testing::HttpReply sign_up(const std::string& code, const std::string& email) {
    return post("/api/auth/accept", Value::object()
                                        .set("code", code)
                                        .set("email", email)
                                        .set("displayName", email)
                                        .set("password", "password1"));
  }

  // A second handle on the program's database, for rows no route makes.
  tamrisk::pool::Store side_door() {
    auto store = process_test::open_program_store(run, "side.key");
    EXPECT_TRUE(store.has_value()) << (store ? "" : store.error().full_text());
    return *store;
  }

  process_test::ProgramRun run;
  std::string address;
};

// The order of steps matters: the state before any account, then the bootstrap, then a second
// session that is ended while the first must survive.
TEST_F(AccountsProcess, FirstRunLoginLogoutAndSessionEnd) {
  EXPECT_EQ(get("/api/auth/me").body, R"({"needsBootstrap":true,"user":null})");
  Value owner = bootstrap();
  const std::string token = owner["token"].as_string();
  Value me = parse(get("/api/auth/me", token).body);
  EXPECT_FALSE(me["needsBootstrap"].as_bool());
  EXPECT_EQ(me["user"]["role"].as_string(), "owner");
  // A different address is used, so the refusal comes from an account being there at all and not
  // from a duplicate email.
  auto second = post("/api/auth/bootstrap", Value::object()
                                                .set("email", "two@x.cn")
                                                .set("displayName", "Two")
                                                .set("password", "password2"));
  EXPECT_EQ(second.status, 400);
  EXPECT_EQ(error_of(second), "已经有人了 —— 这个接口只在第一次运行时用");
  EXPECT_EQ(get("/api/users").status, 401);  // the guard wants sessions from now on

  // Opens a second session beside the bootstrap's, so the logout below can be shown to end one
  // session and leave the other.
  auto signed_in = login("owner@x.cn", "password1");
  ASSERT_EQ(signed_in.status, 200) << signed_in.body;
  const std::string session = parse(signed_in.body)["token"].as_string();
  EXPECT_EQ(get("/api/users", session).status, 200);
  EXPECT_EQ(post("/api/auth/logout", Value(), session).body, R"({"ok":true})");
  EXPECT_EQ(get("/api/users", session).status, 401);
  // With an ended session this route still answers with a body whose user is empty, while
  // /api/users refuses with 401.
  EXPECT_EQ(parse(get("/api/auth/me", session).body)["user"], Value());
  EXPECT_EQ(get("/api/users", token).status, 200);  // the bootstrap's session lives on

  // A session whose thirty days are over counts as none.
  std::string ended;
  {
    // The inner block destroys the connection and the store before the program is asked about the
    // new row.
    auto store = side_door();
    auto conn = tamrisk::pool::write_conn(store).value();
    const int64_t now = tamrisk::domain::Clock::system().now_ms();
    // 30 x 86,400,000 ms is 2,592,000,000, given both as the distance back from now and as the
    // length. The end thus falls exactly on now, and the requests below come at or after it.
    ended = tamrisk::auth::create_session(conn, owner["user"]["id"].as_string(), now - 2'592'000'000, 2'592'000'000)
                .value();
  }
  EXPECT_EQ(parse(get("/api/auth/me", ended).body)["user"], Value());
  EXPECT_EQ(get("/api/users", ended).status, 401);
  // Nothing secret reaches the log.
  const std::string log = run.log();
  // The log is read after all the calls above, so it covers the bootstrap, the login, the logout
  // and the refused requests.
  for (const std::string& secret : {token, session, owner["recoveryCode"].as_string(), std::string("password1")})
    EXPECT_EQ(log.find(secret), std::string::npos) << secret;
}

// Five failures get the ordinary message. The sixth try has the right password and is still
// refused, so a correct password does not open the lock.
TEST_F(AccountsProcess, ThrottleAndRecovery) {
  Value owner = bootstrap();
  for (int i = 0; i < 5; ++i) EXPECT_EQ(error_of(login("owner@x.cn", "wrong-pass")), "邮箱或密码不对");
  auto locked = login("owner@x.cn", "password1");
  EXPECT_EQ(locked.status, 429);
  // The message counts down from 30 seconds, so a second or two spent between the lock and this
  // reply must be allowed for.
  EXPECT_TRUE(std::regex_match(error_of(locked), std::regex("密码错太多次了，(30|29|28) 秒后再试"))) << locked.body;

  // The recovery shares the lock of that address; another address is free.
  auto recover = [&](const std::string& email, const std::string& code) {
    return post("/api/auth/recover", Value::object()
                                         .set("email", email)
                                         .set("code", code)
                                         .set("newPassword", "password2"));
  };
  // The code is the right one, so 429 can come from the lock alone.
  EXPECT_EQ(recover("owner@x.cn", owner["recoveryCode"].as_string()).status, 429);
  // This address has no account. The answer names email or code together and does not tell which
  // was wrong, and it is not a 429, so the lock does not cover every address.
  EXPECT_EQ(error_of(recover("nobody@x.cn", owner["recoveryCode"].as_string())), "邮箱或恢复码不对");
}

TEST_F(AccountsProcess, RecoveryEndsEverySession) {
  Value owner = bootstrap();
  const std::string token = owner["token"].as_string();
  // A second session, so that recovery has to end more than the one it might find first.
  const std::string other = parse(login("owner@x.cn", "password1").body)["token"].as_string();
  auto r = post("/api/auth/recover", Value::object()
                                         .set("email", "owner@x.cn")
                                         .set("code", owner["recoveryCode"])
                                         .set("newPassword", "password2"));
  ASSERT_EQ(r.status, 200) << r.body;
  for (const std::string& t : {token, other}) EXPECT_EQ(get("/api/users", t).status, 401);
  // One failed login stays below the five that lock an address, so the login with the new password
  // on the next line can succeed.
  EXPECT_EQ(error_of(login("owner@x.cn", "password1")), "邮箱或密码不对");
  const std::string fresh = parse(login("owner@x.cn", "password2").body)["token"].as_string();
  // Asking for a new recovery code takes the current password as well as a session, and here that
  // is the password set by the recovery.
  auto code = post("/api/auth/recovery-code", Value::object().set("password", "password2"), fresh);
  EXPECT_EQ(code.status, 200) << code.body;
}

TEST_F(AccountsProcess, InviteCodesAndSignUp) {
  const std::string owner = bootstrap()["token"].as_string();
  // The invite names an address, and the sign-up below uses that same one.
  auto invite = parse(http_json(address, "POST", "/api/invites", R"({"email":"new@x.cn"})", owner).body);
  const std::string code = invite["code"].as_string();
  auto joined = sign_up(code, "new@x.cn");
  ASSERT_EQ(joined.status, 200) << joined.body;
  Value editor = parse(joined.body);
  // The two refusals that follow rest on this role: the editor has a valid session but is not the
  // owner.
  EXPECT_EQ(editor["user"]["role"].as_string(), "editor");
  const std::string editor_token = editor["token"].as_string();
  EXPECT_EQ(error_of(http_json(address, "GET", "/api/invites", {}, editor_token)), "只有工作区的主人能看邀请码");
  EXPECT_EQ(error_of(http_json(address, "POST", "/api/invites", "{}", editor_token)), "只有工作区的主人能发邀请");
  // The sign-up above has used this code, so it is kept as a record. The owner's session is sent
  // so that the answer is about the code and not about the role.
  EXPECT_EQ(error_of(http_json(address, "DELETE", "/api/invites/" + code, {}, owner)),
            "这个邀请码已经被用过了（有人靠它进了工作区），不能删 —— 它是一条记录；要移除那个人请去成员管理");
  EXPECT_EQ(error_of(http_json(address, "DELETE", "/api/invites/unknown", {}, owner)), "没有这个邀请码：unknown");

  // An invite stops working at its expiry instant.
  std::string at_expiry;
  {
    auto store = side_door();
    auto conn = tamrisk::pool::write_conn(store).value();
    const int64_t now = tamrisk::domain::Clock::system().now_ms();
    // A life of 0 puts the expiry at now itself, so the sign-up below arrives at that instant or
    // later.
    at_expiry = tamrisk::auth::insert_invite(conn, std::nullopt, "", editor["user"]["id"].as_string(), now, 0)
                    .value()
                    .code;
  }
  EXPECT_EQ(error_of(sign_up(at_expiry, "late@x.cn")), "这个邀请码过期了");

  // With the used and the expired invite from above, these make 102 rows, of which the list must
  // hold 100.
  for (int i = 0; i < 100; ++i) http_json(address, "POST", "/api/invites", "{}", owner);
  auto list = parse(http_json(address, "GET", "/api/invites", {}, owner).body)["invites"].as_array();
  EXPECT_EQ(list.size(), 100u);
}

// Six sign-ups share one code but have different addresses, so the code is what they compete for.
TEST_F(AccountsProcess, RacingSignUpsLeaveOneAccount) {
  const std::string owner = bootstrap()["token"].as_string();
  const std::string code =
      parse(http_json(address, "POST", "/api/invites", "{}", owner).body)["code"].as_string();
  constexpr int kRacers = 6;
  std::atomic<int> ok{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i)
    racers.emplace_back([&, i] {
      // Here i is captured by value because the loop goes on changing it. The rest is captured by
      // reference, which holds since all threads are joined before the locals go. The counter is
      // atomic as several threads may raise it at once.
      if (sign_up(code, "racer" + std::to_string(i) + "@x.cn").status == 200) ++ok;
    });
  for (auto& t : racers) t.join();
  EXPECT_EQ(ok.load(), 1);
  auto users = parse(get("/api/users", owner).body)["users"].as_array();
  // The owner and the one winner: the five refused sign-ups must leave no account behind.
  EXPECT_EQ(users.size(), 2u);
}

}  // namespace
