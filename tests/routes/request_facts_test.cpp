// What a request works out once stays on it: the caller the session guard
// found is the one the handler reads, the route matched when the head came
// in is the one that answers, and an account, once seen, is not counted
// again.
#include <gtest/gtest.h>

#include <string>

#include "domain/clock.h"
#include "json/reader.h"
#include "server/router.h"
#include "server/session_guard.h"
#include "server/session_user.h"
#include "store/auth.h"
#include "store/auth_session.h"
#include "support/api_fixture.h"
#include "support/test_server.h"
#include "support/test_store.h"

namespace tamrisk::routes {
namespace {

using tamrisk::testing::ApiFixture;
using tamrisk::testing::Client;
using tamrisk::testing::TempStore;
using tamrisk::testing::TestServer;

constexpr int64_t kDayMs = 86'400'000;

std::string bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

TEST(RequestFacts, TheHandlerReadsTheCallerTheGuardFound) {
  TempStore db;
  server::AppState state{db.store, std::make_shared<const std::filesystem::path>(db.data_dir), nullptr};
  std::string user_id;
  {
    auto conn = db.write();
    user_id = auth::create_user(conn, "a@x.cn", "A", "password1", true, domain::Clock::system().now_ms()).value().id;
  }
  auto end_sessions = [&] {
    auto conn = db.write();
    EXPECT_TRUE(conn.conn().exec("DELETE FROM session;").has_value());
  };
  auto who = [&](server::Request& request) {
    auto user = auth::current_user(state, request);
    std::string name = user && *user ? (*user)->email : "nobody";
    return server::text_response(200, name + " " + std::string(request.capture("id")), "text/plain");
  };
  // Each session ends right after its first look-up: a second look-up in
  // the same request would find nobody.
  server::Router router;
  router.layer(auth::session_middleware(state));
  router.check_before_bodies([&](server::Request& header_only) {
    auto refusal = server::session_refusal(state, header_only);
    end_sessions();
    return refusal;
  });
  router.route("GET", "/who/{id}", [&](server::Request& request) {
    end_sessions();
    return who(request);
  });
  // An upload's guard runs on the head alone, before the body is read.
  router.route("POST", "/up/{id}", who, server::RouteFacts{.body_limit = 8 * server::kDefaultBodyLimit, .spool_folder = {}});
  TestServer server(std::move(router));

  for (std::string_view method : {"GET", "POST"}) {
    std::string token;
    {
      auto conn = db.write();
      token = auth::create_session(conn, user_id, domain::Clock::system().now_ms(), 30 * kDayMs).value();
    }
    const std::string request =
        method == "GET" ? testing::get("/who/7", bearer(token))
                        : testing::with_body("POST", "/up/7", "0123456789", "text/plain", bearer(token));
    Client client(server.port());
    auto r = client.request(request);
    EXPECT_EQ(r.status, 200) << method;
    EXPECT_EQ(r.body, "a@x.cn 7") << method;
    // The session is gone for the next request.
    Client again(server.port());
    EXPECT_EQ(again.request(request).status, 401) << method;
  }
}

TEST(RequestFacts, TheMatchMadeFirstIsTheOneThatAnswers) {
  server::Router router;
  int layers_ran = 0;
  router.layer([&](server::Request& request, const server::Handler& next) {
    ++layers_ran;
    EXPECT_TRUE(request.route.made());
    return next(request);
  });
  router.route("GET", "/a/{id}", [](server::Request& request) {
    return server::text_response(200, "a " + std::string(request.capture("id")), "text/plain");
  });
  router.route("GET", "/b/{id}", [](server::Request& request) {
    return server::text_response(200, "b " + std::string(request.capture("id")), "text/plain");
  });

  // A request that carries a match is answered by it, whatever its path
  // says now: nothing after the head matches the path again.
  server::Request request;
  request.method = "GET";
  request.path = "/a/1";
  request.route = router.match("GET", "/b/2");
  auto answer = router.handle(request);
  EXPECT_EQ(answer.body, "b 2");

  // Through the transport: the header check of an upload, the layers and
  // the handler see the one match.
  const server::RouteFacts* checked = nullptr;
  const server::RouteFacts* handled = nullptr;
  router.route(
      "POST", "/up/{id}",
      [&](server::Request& request) {
        handled = request.route.facts;
        return server::text_response(200, "up " + std::string(request.capture("id")), "text/plain");
      },
      server::RouteFacts{.body_limit = 8 * server::kDefaultBodyLimit, .spool_folder = {}});
  router.check_before_bodies([&](server::Request& header_only) -> std::optional<server::Response> {
    checked = header_only.route.facts;
    return std::nullopt;
  });
  const server::RouteFacts* expected = router.match("POST", "/up/3").facts;
  TestServer server(router);
  Client client(server.port());
  auto r = client.request(testing::with_body("POST", "/up/3", "0123456789", "text/plain"));
  EXPECT_EQ(r.body, "up 3");
  EXPECT_EQ(checked, expected);
  EXPECT_EQ(handled, expected);
  EXPECT_EQ(layers_ran, 2);
}

TEST(RequestFacts, TheFirstAccountIsRememberedAndTheAnswersStay) {
  ApiFixture api;
  EXPECT_FALSE(api.state.account_seen->load());
  // First run: every route is open, and looking does not make an account.
  EXPECT_EQ(api.call("GET", "/api/tasks").status, 200);
  EXPECT_EQ(api.call("GET", "/api/auth/me").body, R"({"needsBootstrap":true,"user":null})");
  EXPECT_FALSE(api.state.account_seen->load());

  auto made = api.call("POST", "/api/auth/bootstrap",
                       R"({"email":"owner@x.cn","displayName":"Owner","password":"password1"})");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string token = ApiFixture::body_json(made)["token"].as_string();

  auto refused = api.call("GET", "/api/tasks");
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.body, R"({"error":"请先登录"})");
  EXPECT_TRUE(api.state.account_seen->load());
  EXPECT_EQ(api.call("GET", "/api/tasks", {}, token).status, 200);

  // Remembered, not counted again: with the user table emptied behind the
  // program's back the guard still asks for a session.
  {
    auto conn = api.db.write();
    ASSERT_TRUE(conn.conn().exec("PRAGMA foreign_keys = OFF; DELETE FROM session; DELETE FROM user;"
                                 " PRAGMA foreign_keys = ON;")
                    .has_value());
  }
  EXPECT_EQ(api.call("GET", "/api/tasks").status, 401);
}

}  // namespace
}  // namespace tamrisk::routes
