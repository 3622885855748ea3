// The assembled router over a temporary store, called in process: a request
// goes through every layer (the session guard included) and the route table
// exactly as the server would pass it, without a socket. Accounts and
// sessions are made straight in the store, so a test says who calls.
// `clock` is the store's, and so every handler's: it follows the system clock
// until a test sets it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "domain/clock.h"
#include "json/reader.h"
#include "routes/route_table.h"
#include "server/router.h"
#include "store/auth.h"
#include "store/auth_session.h"
#include "support/error_text.h"
#include "support/test_store.h"

namespace tamrisk::testing {

class ApiFixture {
 public:
  // The handlers read the environment through `env`: the process's own
  // unless a test hands over a fixed set.
  explicit ApiFixture(platform::EnvReader env = platform::process_env) : db(clock) {
    std::filesystem::create_directories(db.dir / "web");
    std::ofstream(db.dir / "web" / "index.html") << "<!doctype html>";
    state = server::AppState{db.store, std::make_shared<const std::filesystem::path>(db.data_dir),
                             nullptr};
    state.env = std::move(env);
    router = std::make_unique<server::Router>(lib::build_router(state, db.dir / "web"));
  }

  // An account with a live session; the answer is the session token. The
  // first account made in a test is usually the owner.
  std::string sign_up(const std::string& email, bool owner = false,
                      const std::string& role = "editor") {
    auto conn = db.write();
    auto user =
        auth::create_user_hashed(conn, email, email, password1_hash(), owner, clock.now_ms()).value();
    if (!owner) {
      EXPECT_TRUE(auth::update_user_role(conn, user.id, role).value());
    }
    user_ids[email] = user.id;
    return auth::create_session(conn, user.id, clock.now_ms(), 30 * 86'400'000LL).value();
  }

  // Every account sign_up makes has the password "password1". Its hash is
  // made once per test program: one hash takes tens of milliseconds, ten
  // times that under ThreadSanitizer, and a suite makes hundreds of
  // accounts (the permission matrix three for each route).
  static const std::string& password1_hash() {
    static const std::string hash = auth::hash_password("password1").value();
    return hash;
  }

  server::Response call(const std::string& method, const std::string& target,
                        const std::string& body = {}, const std::string& token = {},
                        server::Headers extra = {}) const {
    server::Request request = request_for(method, target, body, token, std::move(extra));
    if (!body.empty()) request.headers.set("Content-Type", "application/json");
    return router->handle(request);
  }

  // As call(), but the body goes without the JSON type: a test whose body is
  // something else (or that checks what a missing type does) sets its own
  // in `extra`.
  server::Response call_untyped(const std::string& method, const std::string& target,
                                const std::string& body = {}, const std::string& token = {},
                                server::Headers extra = {}) const {
    server::Request request = request_for(method, target, body, token, std::move(extra));
    return router->handle(request);
  }

  // The answer's body parsed as JSON; a failed parse fails the test.
  static json::Value body_json(const server::Response& response) {
    auto value = json::parse(response.body);
    EXPECT_TRUE(value.has_value()) << response.body;
    return value ? std::move(*value) : json::Value{};
  }

  // The "error" text of a failure answer; a member so that the tests of a
  // fixture call it unqualified.
  static std::string error_of(const server::Response& response) {
    return ::tamrisk::testing::error_of(response);
  }

  domain::ManualClock clock;  // before db, which is opened with it
  TempStore db;
  server::AppState state;
  std::unique_ptr<server::Router> router;
  std::map<std::string, std::string> user_ids;

 private:
  static server::Request request_for(const std::string& method, const std::string& target,
                                     const std::string& body, const std::string& token,
                                     server::Headers extra) {
    server::Request request;
    request.method = method;
    request.target = target;
    server::split_target(target, request.path, request.query);
    request.headers = std::move(extra);
    if (!token.empty()) request.headers.set("Authorization", "Bearer " + token);
    request.body = body;
    return request;
  }
};

}  // namespace tamrisk::testing
