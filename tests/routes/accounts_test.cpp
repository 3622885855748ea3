// The account routes on the assembled router: first run, sign-in and out,
// the login throttle, recovery codes, invite codes and the sign-up.
#include <gtest/gtest.h>

#include <argon2.h>

#include <atomic>
#include <regex>
#include <thread>

#include "domain/clock.h"
#include "json/writer.h"
#include "routes/accounts.h"
#include "store/auth.h"
#include "store/auth_invite.h"
#include "support/api_fixture.h"

namespace tamrisk::auth {
namespace {

using json::Value;

// Drives the account routes through the fixture's call(), sending JSON bodies and reading answers
// back with body_json and error_of. An owner has to be made first: the token from bootstrap_owner
// issues invite codes, and a code from new_invite is what sign_up_with turns into a second
// account. The recovery code is kept on the fixture because the helper's return value carries the
// token alone. Tests reach expiry and lock instants by setting the fixture's clock, not by
// sleeping.
class Accounts : public ::testing::Test, public testing::ApiFixture {
 protected:
  // An empty token means a signed-out caller, which is what the sign-in, recovery and sign-up
  // routes are tested with.
  server::Response post(const std::string& path, const Value& body, const std::string& token = {}) {
    return call("POST", path, json::to_text(body), token);
  }

  // The owner made through the route; the answer's token.
  std::string bootstrap_owner(const std::string& email = "owner@x.cn") {
    auto r = post("/api/auth/bootstrap", Value::object()
                                             .set("email", email)
                                             .set("displayName", "Owner")
                                             .set("password", "password1"));
    // EXPECT and not ASSERT, since gtest's ASSERT macros return void and cannot stand in a
    // function that returns a string. A failed bootstrap is recorded and the test runs on.
    EXPECT_EQ(r.status, 200) << r.body;
    auto body = body_json(r);
    recovery_code = body["recoveryCode"].as_string();
    return body["token"].as_string();
  }

  // Answers the whole response, so a test can check a refusal's text as well as take the token of
  // a session.
  server::Response login(const std::string& email, const std::string& password) {
    return post("/api/auth/login", Value::object().set("email", email).set("password", password));
  }

  // The empty object leaves the invite without an email, so a test may sign up with whichever
  // address it likes.
  std::string new_invite(const std::string& owner) {
    auto r = call("POST", "/api/invites", "{}", owner);
    EXPECT_EQ(r.status, 200) << r.body;
    return body_json(r)["code"].as_string();
  }

  // Leaves the status unchecked because refusals are tested through it too. It writes no fixture
  // field of its own, and the racing test calls it from several threads at once.
  server::Response sign_up_with(const std::string& code, const std::string& email,
                                const std::string& name = "New", const std::string& pw = "password1") {
    return post("/api/auth/accept", Value::object()
                                        .set("code", code)
                                        .set("email", email)
                                        .set("displayName", name)
                                        .set("password", pw));
  }

  // Empty until bootstrap_owner has run. A successful recovery uses the code up, so it works for
  // one reset.
  std::string recovery_code;
};

// 32 bytes as lower-case hex; session tokens and invite codes share this form.
const std::regex kHex64("^[0-9a-f]{64}$");
// Five groups of four upper-case hex digits, 80 bits in all. This is the form shown to the user;
// recovery also takes it in lower case and without the hyphens.
const std::regex kRecoveryCode("^[0-9A-F]{4}(-[0-9A-F]{4}){4}$");

TEST_F(Accounts, FirstRunMakesTheOwnerOnce) {
  auto me = call("GET", "/api/auth/me");
  EXPECT_EQ(me.body, R"({"needsBootstrap":true,"user":null})");

  // The spaces around email and name must go while the capitals of the address stay. The password
  // is eight characters but 24 bytes in UTF-8, and has to pass the minimum of eight.
  auto r = post("/api/auth/bootstrap", Value::object()
                                           .set("email", "  Owner@X.cn ")
                                           .set("displayName", " 主人 ")
                                           .set("password", "密码密码密码密码"));
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = body_json(r);
  EXPECT_TRUE(std::regex_match(body["token"].as_string(), kHex64));
  EXPECT_TRUE(std::regex_match(body["recoveryCode"].as_string(), kRecoveryCode));
  EXPECT_EQ(json::to_text(body["user"]["email"]), R"("Owner@X.cn")");
  EXPECT_EQ(body["user"]["displayName"].as_string(), "主人");
  EXPECT_TRUE(body["user"]["isOwner"].as_bool());
  EXPECT_EQ(body["user"]["role"].as_string(), "owner");

  auto me_after = body_json(call("GET", "/api/auth/me", {}, body["token"].as_string()));
  EXPECT_FALSE(me_after["needsBootstrap"].as_bool());
  EXPECT_EQ(me_after["user"], body["user"]);

  // A body valid in itself, so the existing account is the one reason left to refuse it.
  auto again = post("/api/auth/bootstrap", Value::object()
                                               .set("email", "other@x.cn")
                                               .set("displayName", "Other")
                                               .set("password", "password2"));
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(error_of(again), "已经有人了 —— 这个接口只在第一次运行时用");
  // The refusal must also leave nothing behind: the owner is still the only user.
  auto users = body_json(call("GET", "/api/users", {}, body["token"].as_string()));
  EXPECT_EQ(users["users"].as_array().size(), 1u);
}

TEST_F(Accounts, NewAccountFormsApplyTheirRulesFirst) {
  // Each case breaks one rule, so the expected text is unambiguous. The first shows that the error
  // quotes the trimmed address. The seven-character Chinese password is 21 bytes long and would
  // slip through a check that counted bytes. The name made of spaces around U+3000, the
  // ideographic space, must count as empty, so trimming only ASCII blanks is not enough.
  struct Case {
    std::string email, name, password, error;
  } cases[] = {
      {" a@b ", "N", "password1", "邮箱看起来不对：a@b"},
      {"a b@x.cn", "N", "password1", "邮箱看起来不对：a b@x.cn"},
      {"nobody.x.cn", "N", "password1", "邮箱看起来不对：nobody.x.cn"},
      {"a@x.cn", "N", "1234567", "密码至少 8 位"},
      {"a@x.cn", "N", "七个字的密码码", "密码至少 8 位"},
      {"a@x.cn", " \u3000 ", "password1", "名字不能是空的"},
  };
  // The second round runs with an owner in place, where bootstrap would refuse even a good body.
  // The form's own error must still win over that one.
  for (bool account_exists : {false, true}) {
    if (account_exists) bootstrap_owner();
    for (const auto& c : cases) {
      Value body = Value::object().set("email", c.email).set("displayName", c.name).set("password", c.password);
      auto r = post("/api/auth/bootstrap", body);
      EXPECT_EQ(r.status, 400) << c.email;
      EXPECT_EQ(error_of(r), c.error);
      // The sign-up checks the body before it looks the code up.
      body.set("code", "no-such-code");
      r = post("/api/auth/accept", body);
      EXPECT_EQ(r.status, 400) << c.email;
      EXPECT_EQ(error_of(r), c.error);
    }
  }
}

TEST_F(Accounts, MalformedBodiesAreRefusedBeforeTheHandler) {
  // The password key is missing altogether. That gives 422, unlike the 400 for a well-formed body
  // whose values break a rule.
  auto r = call("POST", "/api/auth/login", R"({"email":"a@x.cn"})");
  EXPECT_EQ(r.status, 422);
  EXPECT_EQ(body_json(call("GET", "/api/auth/me"))["needsBootstrap"], Value(true));
}

TEST_F(Accounts, LoginAndLogout) {
  bootstrap_owner("login@x.cn");
  // Sign-in trims the address and ignores its case, and the answer gives the address as it was
  // stored, not as it was typed here.
  auto r = login("  LOGIN@x.cn ", "password1");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = body_json(r);
  const std::string token = body["token"].as_string();
  EXPECT_EQ(body["user"]["email"].as_string(), "login@x.cn");
  auto second = body_json(login("login@x.cn", "password1"))["token"].as_string();
  EXPECT_NE(token, second);

  // A wrong password and an unknown address must give the same status and text, or the answer
  // would tell which addresses have an account.
  for (const auto& [email, password] : {std::pair{"login@x.cn", "password2"},
                                        std::pair{"nobody@x.cn", "password1"}}) {
    auto wrong = login(email, password);
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(error_of(wrong), "邮箱或密码不对");
  }

  // No header, a live token under a lower-case scheme, and an unknown token: logout answers ok to
  // all three yet ends no session. The token's own session has to survive the second one, which
  // the request after the loop checks.
  for (const std::string& header : {std::string(), std::string("bearer ") + token,
                                    std::string("Bearer unknown")}) {
    server::Headers headers;
    if (!header.empty()) headers.set("Authorization", header);
    auto out = call("POST", "/api/auth/logout", {}, {}, headers);
    EXPECT_EQ(out.status, 200);
    EXPECT_EQ(out.body, R"({"ok":true})");
  }
  EXPECT_EQ(call("GET", "/api/users", {}, token).status, 200);  // still signed in
  EXPECT_EQ(call("POST", "/api/auth/logout", {}, token).body, R"({"ok":true})");
  // Logging out twice is no error; the second call finds no session and answers the same.
  EXPECT_EQ(call("POST", "/api/auth/logout", {}, token).body, R"({"ok":true})");
  EXPECT_EQ(call("GET", "/api/users", {}, token).status, 401);
  // With a dead token this route answers a null user, where the guarded one above gives 401.
  EXPECT_EQ(body_json(call("GET", "/api/auth/me", {}, token))["user"], Value());
  EXPECT_EQ(call("GET", "/api/users", {}, second).status, 200);  // the other session lives on
}

TEST_F(Accounts, SessionLivesExactlyThirtyDays) {
  bootstrap_owner("expiry@x.cn");
  const int64_t t = clock.now_ms();
  std::string token;
  {
    clock.set(t);
    token = body_json(login("expiry@x.cn", "password1"))["token"].as_string();
  }
  {
    // The last millisecond of the lifetime still counts as signed in; the next one, exactly at the
    // lifetime, does not.
    clock.set(t + routes::kSessionLifetimeMs - 1);
    EXPECT_NE(body_json(call("GET", "/api/auth/me", {}, token))["user"], Value());
  }
  clock.set(t + routes::kSessionLifetimeMs);
  EXPECT_EQ(body_json(call("GET", "/api/auth/me", {}, token))["user"], Value());
}

TEST_F(Accounts, LoginThrottleLocksAfterFiveFailures) {
  bootstrap_owner("throttle@x.cn");
  const int64_t t = clock.now_ms();
  clock.set(t);
  // Four failures are one short of the lock. If the success below did not clear the count, the
  // first failure of the next loop would be the fifth, and the rest of that loop would get 429
  // instead of 400.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("throttle@x.cn", "wrong-pass").status, 400);
  EXPECT_EQ(login("throttle@x.cn", "password1").status, 200);  // success forgets the four
  for (int i = 0; i < 4; ++i) EXPECT_EQ(login("throttle@x.cn", "wrong-pass").status, 400);
  // The failure that sets the lock still gets the ordinary answer; the lock shows from the next
  // attempt on.
  auto fifth = login("throttle@x.cn", "wrong-pass");
  EXPECT_EQ(error_of(fifth), "邮箱或密码不对");

  // The seconds left are whole seconds rounded down, but at least 1. At t + 28,500 there are 1,500
  // ms left, shown as 1; at t + 27,500 there are 2,500 ms, shown as 2; at t + 29,999 the single
  // millisecond left is shown as 1 and not 0.
  struct Step {
    int64_t at;
    std::string error;
  } steps[] = {
      {t, "密码错太多次了，30 秒后再试"},
      {t + 28'500, "密码错太多次了，1 秒后再试"},
      {t + 27'500, "密码错太多次了，2 秒后再试"},
      {t + 29'999, "密码错太多次了，1 秒后再试"},
  };
  for (const auto& step : steps) {
    clock.set(step.at);
    // The right password, so a 429 can only come from the lock.
    auto r = login("throttle@x.cn", "password1");
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(error_of(r), step.error);
  }
  // The lock ends at exactly 30,000 ms after the fifth failure. The four attempts refused in
  // between have not extended it.
  clock.set(t + 30'000);
  EXPECT_EQ(login("throttle@x.cn", "password1").status, 200);
}

TEST_F(Accounts, UnknownAddressesAreThrottledToo) {
  bootstrap_owner();
  // An address without an account is counted like a real one; otherwise the missing lock would
  // give it away.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(login("ghost@x.cn", "password1").status, 400);
  EXPECT_EQ(login("ghost@x.cn", "password1").status, 429);
  // Five failed recoveries lock the same key.
  for (int i = 0; i < 5; ++i)
    post("/api/auth/recover", Value::object()
                                  .set("email", "owner@x.cn")
                                  .set("code", "0000-0000-0000-0000-0000")
                                  .set("newPassword", "password9"));
  EXPECT_EQ(login("owner@x.cn", "password1").status, 429);
}

TEST_F(Accounts, TheDummyHashRunsTheFullVerification) {
  const std::string dummy(DUMMY_PASSWORD_HASH);
  // Argon2 reports a mismatch only after it has decoded the string and computed the hash. A
  // malformed dummy would return a decoding error instead, without doing that work. The 9 is the
  // length of "password1".
  EXPECT_EQ(argon2_verify(dummy.c_str(), "password1", 9, Argon2_id), ARGON2_VERIFY_MISMATCH);
}

TEST_F(Accounts, RecoveryResetsThePasswordAndEndsEverySession) {
  const std::string owner = bootstrap_owner("recover@x.cn");
  const std::string other_session = body_json(login("recover@x.cn", "password1"))["token"].as_string();
  std::string lowered;
  // Undoes the printed form: a code beginning ABCD-EF01 becomes abcdef01, and the insertion below
  // makes it "abcdef ~ 01". Recovery has to accept it regardless of case, separators and stray
  // characters.
  for (char c : recovery_code)
    if (c != '-') lowered.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  lowered.insert(6, " ~ ");
  auto recover = [&](const std::string& code, const std::string& pw = "password2") {
    return post("/api/auth/recover", Value::object()
                                         .set("email", "recover@x.cn")
                                         .set("code", code)
                                         .set("newPassword", pw));
  };
  // The short password is refused without using up the code, since the same code succeeds in the
  // next call.
  auto short_pw = recover(lowered, "short");
  EXPECT_EQ(error_of(short_pw), "密码至少 8 位");
  auto r = recover(lowered);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"ok":true})");
  EXPECT_EQ(login("recover@x.cn", "password1").status, 400);
  // Both the session from the bootstrap and the one from the later login must end with the reset.
  EXPECT_EQ(call("GET", "/api/users", {}, owner).status, 401);
  EXPECT_EQ(call("GET", "/api/users", {}, other_session).status, 401);
  // The code in its original form, so the refusal is due to its having been used and not to its
  // spelling.
  auto again = recover(recovery_code);
  EXPECT_EQ(error_of(again), "邮箱或恢复码不对");

  auto session = body_json(login("recover@x.cn", "password2"))["token"].as_string();
  // A live session is not enough to get a new recovery code; the current password is asked for as
  // well, and the old one no longer counts.
  auto wrong = post("/api/auth/recovery-code", Value::object().set("password", "password1"), session);
  EXPECT_EQ(error_of(wrong), "当前密码不对");
  auto fresh = post("/api/auth/recovery-code", Value::object().set("password", "password2"), session);
  ASSERT_EQ(fresh.status, 200) << fresh.body;
  const std::string first = body_json(fresh)["code"].as_string();
  EXPECT_TRUE(std::regex_match(first, kRecoveryCode));
  const std::string second =
      body_json(post("/api/auth/recovery-code", Value::object().set("password", "password2"), session))["code"]
          .as_string();
  EXPECT_EQ(error_of(recover(first, "password3")), "邮箱或恢复码不对");  // replaced at once
  EXPECT_EQ(recover(second, "password3").status, 200);
}

TEST_F(Accounts, NewRecoveryCodeHasAThrottleOfItsOwn) {
  clock.set(clock.now_ms());  // the seconds left stay at 30
  bootstrap_owner("codes@x.cn");
  const std::string session = body_json(login("codes@x.cn", "password1"))["token"].as_string();
  auto ask = [&](const std::string& pw) {
    return post("/api/auth/recovery-code", Value::object().set("password", pw), session);
  };
  EXPECT_EQ(error_of(post("/api/auth/recovery-code", Value::object().set("password", "x"))), "请先登录");
  for (int i = 0; i < 5; ++i) EXPECT_EQ(error_of(ask("wrong-pass")), "当前密码不对");
  // The right password is refused as well while the lock holds.
  auto locked = ask("password1");
  EXPECT_EQ(locked.status, 429);
  EXPECT_EQ(error_of(locked), "密码错太多次了，30 秒后再试");
  EXPECT_EQ(login("codes@x.cn", "password1").status, 200);  // the login's key is untouched
}

TEST_F(Accounts, InviteCodesAreTheOwnersAlone) {
  // Without a session, all three invite routes ask for sign-in, even for a code that does not
  // exist.
  for (const auto& [method, path] : {std::pair{"GET", "/api/invites"}, std::pair{"POST", "/api/invites"},
                                     std::pair{"DELETE", "/api/invites/abc"}}) {
    auto r = call(method, path, std::string(method) == "POST" ? "{}" : "");
    EXPECT_EQ(error_of(r), "先登录") << path;
  }
  const std::string owner = bootstrap_owner();
  const std::string editor = sign_up("editor@x.cn");
  const std::string viewer = sign_up("viewer@x.cn", false, "viewer");
  EXPECT_EQ(error_of(call("POST", "/api/invites", "{}", editor)), "只有工作区的主人能发邀请");
  EXPECT_EQ(error_of(call("DELETE", "/api/invites/abc", {}, editor)), "只有工作区的主人能作废邀请码");
  for (const std::string& token : {editor, viewer})
    EXPECT_EQ(error_of(call("GET", "/api/invites", {}, token)), "只有工作区的主人能看邀请码");
  EXPECT_EQ(error_of(call("GET", "/api/users", {}, editor)), "只有工作区的主人能做这件事");
  // Signed in without the right is 403; not signed in at all is 401, as the next line checks.
  EXPECT_EQ(call("GET", "/api/users", {}, editor).status, 403);
  EXPECT_EQ(call("GET", "/api/users").status, 401);
  auto users = body_json(call("GET", "/api/users", {}, owner))["users"].as_array();
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0]["email"].as_string(), "owner@x.cn");
}

TEST_F(Accounts, IssuingAndListingInvites) {
  const std::string owner = bootstrap_owner();
  auto plain = body_json(call("POST", "/api/invites", "{}", owner));
  EXPECT_TRUE(std::regex_match(plain["code"].as_string(), kHex64));
  EXPECT_EQ(plain["email"], Value());
  EXPECT_EQ(plain["note"].as_string(), "");
  EXPECT_EQ(plain["usedBy"], Value());
  EXPECT_EQ(plain["usedAt"], Value());
  // Both times come from the same answer, so the difference is exactly the lifetime even while the
  // clock is running.
  EXPECT_EQ(plain["expiresAt"].as_int() - plain["createdAt"].as_int(), routes::kInviteLifetimeMs);

  auto mailed = body_json(call("POST", "/api/invites", R"({"email":"  friend@x.cn ","note":" hi "})", owner));
  // The address is trimmed, but the note is kept as written, spaces included.
  EXPECT_EQ(mailed["email"].as_string(), "friend@x.cn");
  EXPECT_EQ(mailed["note"].as_string(), " hi ");
  EXPECT_NE(mailed["code"], plain["code"]);
  // An empty address is an invalid one and is refused; only a missing key gives an invite without
  // an address.
  EXPECT_EQ(error_of(call("POST", "/api/invites", R"({"email":""})", owner)), "邮箱看起来不对：");

  // Starting a second ahead makes these hundred newer than the two invites above, and a step of 1
  // ms gives each its own creation time, so the order is certain.
  int64_t t = clock.now_ms() + 1000;
  for (int i = 0; i < 100; ++i) {
    clock.set(t + i);
    call("POST", "/api/invites", R"({"note":"n)" + std::to_string(i) + R"("})", owner);
  }
  clock.follow_system();
  auto list = body_json(call("GET", "/api/invites", {}, owner))["invites"].as_array();
  // 102 invites exist by now, but the list stops at the newest 100. With n99 first and n0 last,
  // the two earlier ones are the ones left out.
  ASSERT_EQ(list.size(), 100u);
  EXPECT_EQ(list.front()["note"].as_string(), "n99");
  EXPECT_EQ(list.back()["note"].as_string(), "n0");
}

TEST_F(Accounts, RevokingInvites) {
  const std::string owner = bootstrap_owner();
  const std::string code = new_invite(owner);
  EXPECT_EQ(call("DELETE", "/api/invites/" + code, {}, owner).body, R"({"ok":true})");
  auto twice = call("DELETE", "/api/invites/" + code, {}, owner);
  EXPECT_EQ(twice.status, 404);
  EXPECT_EQ(error_of(twice), "没有这个邀请码：" + code);

  std::string expired;
  {
    // Issuing the code eight days in the past ages it without waiting. This relies on
    // kInviteLifetimeMs being shorter than eight days; with a longer lifetime the code would not
    // be expired here and the test would prove nothing about expired ones.
    clock.set(clock.now_ms() - 8 * domain::kDayMs);
    expired = new_invite(owner);
  }
  clock.follow_system();
  EXPECT_EQ(call("DELETE", "/api/invites/" + expired, {}, owner).status, 200);

  const std::string used = new_invite(owner);
  ASSERT_EQ(sign_up_with(used, "joiner@x.cn").status, 200);
  auto refused = call("DELETE", "/api/invites/" + used, {}, owner);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(error_of(refused),
            "这个邀请码已经被用过了（有人靠它进了工作区），不能删 —— 它是一条记录；要移除那个人请去成员管理");
}

TEST_F(Accounts, SignUpWithAnInviteCode) {
  const std::string owner = bootstrap_owner();
  const std::string code = new_invite(owner);
  // An invite code is matched exactly: a leading space or upper-case letters make it unknown,
  // unlike a recovery code. The last case has a good code but a taken address in other capitals,
  // and must not use the code up, as the sign-up below needs it.
  struct Case {
    std::string code, email, error;
  } refusals[] = {
      {"nope", "a@x.cn", "邀请码不存在"},
      {" " + code, "a@x.cn", "邀请码不存在"},
      {[&] {
         std::string up = code;
         for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return up;
       }(),
       "a@x.cn", "邀请码不存在"},
      {code, "OWNER@x.cn", "这个邮箱已经有账号了，直接登录吧"},
  };
  for (const auto& c : refusals) EXPECT_EQ(error_of(sign_up_with(c.code, c.email)), c.error) << c.code;

  auto r = sign_up_with(code, "new@x.cn", "  新人 ");
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = body_json(r);
  EXPECT_FALSE(body["user"]["isOwner"].as_bool());
  EXPECT_EQ(body["user"]["role"].as_string(), "editor");
  EXPECT_EQ(body["user"]["displayName"].as_string(), "新人");
  EXPECT_TRUE(std::regex_match(body["recoveryCode"].as_string(), kRecoveryCode));
  EXPECT_EQ(body_json(call("GET", "/api/auth/me", {}, body["token"].as_string()))["user"], body["user"]);
  // A fresh address, so the used code is the only reason to refuse.
  EXPECT_EQ(error_of(sign_up_with(code, "later@x.cn")), "这个邀请码已经用过了");

  auto invites = body_json(call("GET", "/api/invites", {}, owner))["invites"].as_array();
  ASSERT_EQ(invites.size(), 1u);
  EXPECT_EQ(invites[0]["usedBy"], body["user"]["id"]);
  EXPECT_TRUE(invites[0]["usedAt"].is_int());

  // The recovery code handed out at sign-up must work like the owner's.
  auto recovered = post("/api/auth/recover", Value::object()
                                                 .set("email", "new@x.cn")
                                                 .set("code", body["recoveryCode"])
                                                 .set("newPassword", "password7"));
  EXPECT_EQ(recovered.status, 200) << recovered.body;
}

TEST_F(Accounts, AnInviteExpiresAtItsExpiryInstant) {
  const std::string owner = bootstrap_owner();
  const int64_t t = clock.now_ms();
  std::string code;
  {
    clock.set(t);
    code = new_invite(owner);
  }
  {
    // At the expiry instant itself the code is already refused.
    clock.set(t + routes::kInviteLifetimeMs);
    EXPECT_EQ(error_of(sign_up_with(code, "late@x.cn")), "这个邀请码过期了");
  }
  // One millisecond back the same code works, so the boundary is exact and the refusal before it
  // did not spend the invite.
  clock.set(t + routes::kInviteLifetimeMs - 1);
  EXPECT_EQ(sign_up_with(code, "intime@x.cn").status, 200);
}

TEST_F(Accounts, TwoSignUpsRacingForOneCodeMakeOneAccount) {
  const std::string owner = bootstrap_owner();
  const std::string code = new_invite(owner);
  constexpr int kRacers = 4;
  std::atomic<int> ok{0};
  // Sized before the threads start, and each thread writes only its own slot, so no lock is
  // needed. The winner's slot stays empty.
  std::vector<std::string> errors(kRacers);
  std::vector<std::thread> racers;
  for (int i = 0; i < kRacers; ++i)
    racers.emplace_back([&, i] {
      auto r = sign_up_with(code, "racer" + std::to_string(i) + "@x.cn");
      if (r.status == 200) ++ok;
      else errors[i] = error_of(r);
    });
  // The errors may be read only after every racer has been joined.
  for (auto& t : racers) t.join();
  EXPECT_EQ(ok.load(), 1);
  for (const auto& e : errors)
    if (!e.empty()) {
      // A loser may find the code already used when it looks it up, or lose it to another racer
      // just as it takes it; timing decides which, so both texts are right.
      EXPECT_TRUE(e == "这个邀请码已经用过了" || e == "这个邀请码刚被别人用掉了") << e;
    }
  // The owner and one racer: a losing sign-up must not leave an account behind.
  auto users = body_json(call("GET", "/api/users", {}, owner))["users"].as_array();
  EXPECT_EQ(users.size(), 2u);
}

}  // namespace
}  // namespace tamrisk::auth
