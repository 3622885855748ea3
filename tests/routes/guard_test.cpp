// The session guard and roles on the assembled router over a real store:
// open prefixes, first run, 401/403, path tricks, and the role route.
#include <gtest/gtest.h>

#include <fstream>

#include "domain/clock.h"
#include "routes/route_table.h"
#include "store/auth.h"
#include "store/auth_session.h"
#include "support/test_store.h"
#include "support/test_server.h"

namespace tamrisk::auth {
namespace {

using tamrisk::testing::Client;
using tamrisk::testing::TempStore;
using tamrisk::testing::TestServer;

// One day in milliseconds: 24 * 60 * 60 * 1000. Session lifetimes below are multiples of it.
constexpr int64_t kDayMs = 86'400'000;

// Each test gets its own temporary store and its own server listening on a port. The store starts
// without accounts, and in that state the guard lets requests through, so a test that wants 401 or
// 403 from the guard has to call add_user first.
class Guard : public ::testing::Test {
 protected:
  Guard() {
    std::filesystem::create_directories(db.dir / "web");
    std::ofstream(db.dir / "web" / "index.html") << "<!doctype html>";
    server::AppState state{db.store, std::make_shared<const std::filesystem::path>(db.data_dir), nullptr};
    server_ = std::make_unique<TestServer>(lib::build_router(state, db.dir / "web"));
  }

  // The email doubles as the display name. `role` counts only for a non-owner; with `owner` set it
  // is ignored. The returned session token lives 30 days from now, and the account's id is kept in
  // `ids` for building role paths.
  std::string add_user(const std::string& email, bool owner, const std::string& role) {
    auto conn = db.write();
    auto user = create_user(conn, email, email, "password1", owner, domain::Clock::system().now_ms()).value();
    if (!owner) {
      EXPECT_TRUE(update_user_role(conn, user.id, role).value());
    }
    ids[email] = user.id;
    return create_session(conn, user.id, domain::Clock::system().now_ms(), 30 * kDayMs).value();
  }

  // Sends raw request text on a fresh connection. A HEAD answer has no body even when its headers
  // announce a length, so the client is told when it sent one. Only status and body are copied
  // over; the headers of the result stay empty.
  server::Response call(const std::string& raw) {
    Client c(server_->port());
    auto r = c.request(raw, raw.starts_with("HEAD"));
    server::Response out;
    out.status = r.status;
    out.body = r.body;
    return out;
  }

  // Gives a whole header line with its CRLF, because it is spliced as it stands into the raw
  // request.
  static std::string bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

  // Declared before server_, so it is destroyed after it: the server goes away while its store
  // still exists.
  TempStore db;
  std::map<std::string, std::string> ids;
  std::unique_ptr<TestServer> server_;
};

// Answers are compared byte for byte, so a change in spacing or wording breaks the tests.
const std::string kLogin = R"({"error":"请先登录"})";
const std::string kReadOnly = R"({"error":"你是只读成员，不能修改日程"})";
// A link the open-url handler refuses with 400. That makes it a probe: 400 means the request got
// past the guard, 401 or 403 means the guard stopped it, and no link is opened either way.
const std::string kBadLink = R"({"url":"ftp://x"})";

TEST_F(Guard, EverythingPassesWhileNoAccountExists) {
  EXPECT_EQ(call(testing::get("/api/tasks")).status, 200);  // the handler ran, not 401
  auto r = call(testing::with_body("POST", "/api/open-url", kBadLink));
  EXPECT_EQ(r.status, 400);  // the handler ran
  r = call(testing::with_body("PATCH", "/api/users/x/role", R"({"role":"viewer"})"));
  EXPECT_EQ(r.status, 401);  // the handler's own owner check
  EXPECT_EQ(r.body, kLogin);
}

// The account switches the guard on, but no request here carries a token. A 401 therefore marks a
// guarded path, while 200, 404 and 405 come from behind the guard.
TEST_F(Guard, OpenPrefixesAndGuardedPaths) {
  add_user("owner@x.cn", true, "owner");
  // The near misses matter most. /api/health is open but /api/health/ is not, /api/agent/anything
  // is open but /api/agent is not, and /api/mail/preview2 gains nothing from starting like an open
  // path. /apix does not count as an API path at all and ends in a plain 404.
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {testing::get("/api/health"), 200},
      {testing::get("/api/health", "", "HEAD"), 200},
      {testing::get("/api/mail/preview"), 200},  // open: the preview answers without a session
      {testing::get("/api/auth/me"), 200},
      {testing::get("/api/agent/anything"), 404},
      {testing::get("/api/book/tok"), 404},
      {testing::get("/"), 200},
      {testing::get("/r/tok"), 200},
      {testing::with_body("POST", "/e/tok/accept", ""), 200},
      {testing::get("/share/tok"), 200},  // the page of a dead link, past the guard
      {testing::get("/api"), 404},
      {testing::get("/apix"), 404},
      {testing::get("/api/health/"), 401},
      {testing::get("/api/agent"), 401},
      {testing::get("/api/mail/preview2"), 401},
      {testing::get("/api/nothing-here"), 401},
      {testing::with_body("POST", "/api/open-url", kBadLink), 401},
      // The guard and the router see the same raw path, so a detour through
      // an open prefix never reaches a guarded route.
      {testing::with_body("PATCH", "/api/agent/../users/x/role", R"({"role":"viewer"})"), 405},
      {testing::with_body("PATCH", "/api/book/%2e%2e/users/x/role", R"({"role":"viewer"})"), 405},
      {testing::with_body("PATCH", "/api/auth/..%2fusers/x/role", R"({"role":"viewer"})"), 405},
      {testing::with_body("PATCH", "/api//users/x/role", R"({"role":"viewer"})"), 401},
      {testing::with_body("PATCH", "/api/users/x/role", R"({"role":"viewer"})"), 401},
  };
  for (const auto& c : cases) {
    auto r = call(c.request);
    EXPECT_EQ(r.status, c.status) << c.request;
    if (c.status == 401) {
      EXPECT_EQ(r.body, kLogin) << c.request;
    }
  }
}

// The probe path has no route, so a token the guard accepts shows up as 404 and a refused one as
// 401.
TEST_F(Guard, BadOrExpiredTokensAre401) {
  std::string owner = add_user("owner@x.cn", true, "owner");
  std::string expired;
  {
    auto conn = db.write();
    // Opened two days ago with a life of one day, so it ran out one day ago.
    expired = create_session(conn, ids["owner@x.cn"], domain::Clock::system().now_ms() - 2 * kDayMs, kDayMs).value();
  }
  // In order: scheme in lower case, no blank after the scheme, blanks only, a valid token followed
  // by non-ASCII bytes, a token nobody holds, and a session that has run out.
  const std::string headers[] = {
      "Authorization: bearer " + owner + "\r\n",
      "Authorization: Bearer" + owner + "\r\n",
      "Authorization: Bearer    \r\n",
      "Authorization: Bearer " + owner + "\xc3\xa9\r\n",
      "Authorization: Bearer nope\r\n",
      bearer(expired),
  };
  for (const auto& h : headers) {
    auto r = call(testing::get("/api/nothing-here", h));
    EXPECT_EQ(r.status, 401) << h;
    EXPECT_EQ(r.body, kLogin);
  }
  // Extra blanks around a valid token are dropped, so the request gets through to the 404.
  EXPECT_EQ(call(testing::get("/api/nothing-here", "Authorization: Bearer   " + owner + "  \r\n")).status, 404);
  // The expired session's row is gone afterwards.
  auto conn = db.read();
  // State none means no session matches the token any more. Nothing in the test deletes the row,
  // so the requests above must have done it.
  auto lookup = lookup_session(conn, expired, domain::Clock::system().now_ms()).value();
  EXPECT_EQ(lookup.state, SessionState::none);
}

TEST_F(Guard, ViewersOnlyRead) {
  add_user("owner@x.cn", true, "owner");
  std::string viewer = add_user("viewer@x.cn", false, "viewer");
  std::string editor = add_user("editor@x.cn", false, "editor");
  // There is no such route, so the check only rules out the refusal for read-only members.
  for (const char* method : {"GET", "HEAD", "OPTIONS"})
    EXPECT_NE(call(testing::get("/api/nothing-here", bearer(viewer), method)).status, 403) << method;
  // BREW is no real method. Its 403 shows that the guard lets listed reading methods through and
  // refuses the rest, instead of keeping a list of writing ones.
  for (const char* method : {"POST", "PUT", "PATCH", "DELETE", "BREW"}) {
    auto r = call(testing::with_body(method, "/api/open-url", kBadLink, "application/json", bearer(viewer)));
    EXPECT_EQ(r.status, 403) << method;
    EXPECT_EQ(r.body, kReadOnly);
  }
  // Open prefixes stop no one.
  EXPECT_EQ(call(testing::with_body("POST", "/api/auth/logout", "", "", bearer(viewer))).status, 200);
  // The same request from an editor reaches the handler, so the 403 above came from the role and
  // not from the route.
  EXPECT_EQ(call(testing::with_body("POST", "/api/open-url", kBadLink, "application/json", bearer(editor))).status, 400);
}

// The steps build on each other. The variables `viewer` and `editor` hold session tokens, and the
// roles behind them are swapped along the way.
TEST_F(Guard, RoleRoute) {
  std::string owner = add_user("owner@x.cn", true, "owner");
  std::string viewer = add_user("viewer@x.cn", false, "viewer");
  std::string editor = add_user("editor@x.cn", false, "editor");
  auto patch = [&](const std::string& id, const std::string& role, const std::string& token) {
    return call(testing::with_body("PATCH", "/api/users/" + id + "/role", R"({"role":")" + role + R"("})",
                                   "application/json", bearer(token)));
  };
  // The editor's token stays the same but counts as read-only in the very next request, so a role
  // change takes effect without a new login.
  auto r = patch(ids["editor@x.cn"], "viewer", owner);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, R"({"ok":true,"role":"viewer"})");
  r = patch(ids["viewer@x.cn"], "editor", editor);  // now a viewer: the guard answers first
  EXPECT_EQ(r.body, kReadOnly);
  r = patch(ids["viewer@x.cn"], "editor", owner);
  EXPECT_EQ(r.status, 200);
  // An editor may write, so the guard lets this through and the refusal is the handler's own owner
  // check, with a different text.
  r = patch(ids["editor@x.cn"], "editor", viewer);  // the former viewer is an editor now
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, R"({"error":"只有工作区的主人能做这件事"})");
  r = patch(ids["owner@x.cn"], "viewer", owner);
  EXPECT_EQ(r.body, R"({"error":"不能改主人的角色"})");
  // Both the id and the role are wrong, and the answer is about the role: the role is checked
  // before the account is looked up. Case matters, as "Viewer" is refused.
  r = patch("missing", "Viewer", owner);
  EXPECT_EQ(r.body, R"({"error":"角色只能是 editor 或 viewer"})");
  // Ownership cannot be handed out through this route, even by the owner.
  r = patch("missing", "owner", owner);
  EXPECT_EQ(r.status, 400);
  r = patch("missing", "viewer", owner);
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, R"({"error":"没有这个账号"})");
  // A body without the role field is 422, while a role with a wrong value is 400.
  auto bad = call(testing::with_body("PATCH", "/api/users/x/role", "{}", "application/json", bearer(owner)));
  EXPECT_EQ(bad.status, 422);
}

}  // namespace
}  // namespace tamrisk::auth
