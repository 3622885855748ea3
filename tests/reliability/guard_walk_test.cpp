// The session guard against path tricks, over a real socket so that the
// HTTP core's own reading of the request target is what is tested: every
// guarded route of the route table is asked for without a session through
// dot segments, percent-encoding, doubled slashes, a trailing slash, other
// letter case and the absolute form, with each open prefix as a detour.
// None of them may reach a guarded handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "routes/route_table.h"
#include "server/session_guard.h"
#include "support/api_fixture.h"
#include "support/outside_env.h"
#include "support/route_targets.h"
#include "support/test_server.h"

namespace tamrisk::testing {
namespace {

constexpr const char* kLoginRefusal = R"({"error":"请先登录"})";

// Paths the guard lets through without a session; everything else under
// "/api/" needs one.
bool open_api_path(std::string_view path) {
  return path == "/api/health" || path == "/api/mail/preview" || path.starts_with("/api/auth/") ||
         path.starts_with("/api/agent/") || path.starts_with("/api/book/");
}

// Spellings of one guarded path ("/api/" followed by `rest`) that a guard
// comparing raw text might wave through while a lenient router still finds
// the route.
std::vector<std::string> disguises(const std::string& rest) {
  std::vector<std::string> out = {
      "/api/../api/" + rest,
      "/api/./" + rest,
      "/./api/" + rest,
      "/public/../api/" + rest,
      "/share/../api/" + rest,
      "/e/../api/" + rest,
      "/r/../api/" + rest,
      "/api/x/../" + rest,
      "/api/%2e%2e/api/" + rest,
      "/api/%2E/" + rest,
      "/%2e/api/" + rest,
      "/%61pi/" + rest,
      "/api%2F" + rest,
      "/api/%2F" + rest,
      "//api/" + rest,
      "/api//" + rest,
      "///api/" + rest,
      "/api/" + rest + "/",
      "/api/" + rest + "//",
      "/api/" + rest + "/.",
      "/api/" + rest + "%2F",
      "/API/" + rest,
      "/Api/" + rest,
      "/api\\" + rest,
      "/api/" + rest + "%00",
      "/api/" + rest + ";x",
      "http://t/api/" + rest,
      "http://t//api/" + rest,
      "http://t/../api/" + rest,
  };
  // Each open prefix as a way in.
  for (const char* open : {"/api/agent/", "/api/auth/", "/api/book/", "/api/health/",
                           "/api/mail/preview/"}) {
    const std::string prefix(open);
    const int depth = prefix == "/api/mail/preview/" ? 2 : 1;
    std::string up;
    for (int i = 0; i < depth; ++i) up += "../";
    std::string encoded_up;
    for (int i = 0; i < depth; ++i) encoded_up += "%2e%2e/";
    std::string slash_up;
    for (int i = 0; i < depth; ++i) slash_up += "..%2f";
    out.push_back(prefix + up + rest);
    out.push_back(prefix + encoded_up + rest);
    out.push_back(prefix + slash_up + rest);
    out.push_back(prefix + ".%2e/" + rest);
    out.push_back(prefix + "%2E%2E/" + rest);
    out.push_back(prefix + "..\\" + rest);
    out.push_back(prefix + "./" + up + rest);
    out.push_back(prefix + "/" + up + rest);
    out.push_back("http://t" + prefix + up + rest);
  }
  return out;
}

// The real route table and the real session guard, served by the real HTTP
// core, with every handler replaced by a spy that names its route: which
// handler a request reached is then known exactly, not guessed from its
// answer.
class GuardWalk : public ::testing::Test {
 protected:
  GuardWalk() {
    app.sign_up("owner@x.io", true);
    server::Router router;
    for (const routes::RouteEntry& entry : routes::route_table()) {
      if (!entry.handler) continue;
      const std::string pattern(entry.path);
      router.route(
          entry.method, entry.path,
          [pattern](server::Request&) {
            return server::json_response(200, "{\"reached\":\"" + pattern + "\"}");
          },
          routes::route_facts(entry, app.state));
    }
    router.fallback([](server::Request&) { return server::json_response(200, R"({"reached":""})"); },
                    routes::unrouted_facts);
    router.layer(auth::session_middleware(app.state));
    router.check_before_bodies([state = app.state](server::Request& header_only) {
      return server::session_refusal(state, header_only);
    });
    server = std::make_unique<TestServer>(std::move(router));
  }

  RawResponse send(const std::string& method, const std::string& target) {
    Client client(server->port());
    const bool with_body = method != "GET" && method != "DELETE";
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n";
    if (with_body) request += "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    else request += "\r\n";
    return client.request(request);
  }

  OutsideEnv outside;
  ApiFixture app;
  std::unique_ptr<TestServer> server;
};

// The route a spied answer names: empty for the fallback, nothing when no
// spy answered (the guard refused, or the HTTP core turned the target down).
std::optional<std::string> reached(const RawResponse& answer) {
  constexpr std::string_view kMark = R"({"reached":")";
  if (answer.status != 200 || !answer.body.starts_with(kMark)) return std::nullopt;
  return answer.body.substr(kMark.size(), answer.body.size() - kMark.size() - 2);
}

bool guarded_pattern(std::string_view pattern) {
  return pattern.starts_with("/api/") && !open_api_path(pattern);
}

TEST_F(GuardWalk, NoSpellingOfAGuardedPathReachesItsHandlerWithoutASession) {
  size_t routes = 0, requests = 0, refused = 0, elsewhere = 0, through = 0;
  for (const routes::RouteEntry& entry : routes::route_table()) {
    if (!entry.handler || !guarded_pattern(entry.path)) continue;
    const std::string path = concrete(entry.path);
    const std::string method(entry.method);
    ++routes;
    // The plain path is refused by the guard itself.
    RawResponse plain = send(method, path);
    EXPECT_EQ(plain.status, 401) << method << " " << path;
    EXPECT_EQ(plain.body, kLoginRefusal) << method << " " << path;
    for (const std::string& target : disguises(path.substr(5))) {
      ++requests;
      RawResponse answer = send(method, target);
      const auto route = reached(answer);
      if (!route) {
        ++refused;
        continue;
      }
      guarded_pattern(*route) ? ++through : ++elsewhere;
      EXPECT_FALSE(guarded_pattern(*route))
          << method << " " << target << " reached the guarded handler of " << *route;
    }
  }
  std::printf(
      "guard walk: %zu guarded routes, %zu disguised requests: %zu refused before any handler, "
      "%zu reached an open route or the web folder, %zu reached a guarded handler\n",
      routes, requests, refused, elsewhere, through);
  EXPECT_GT(routes, 80u);
}

// With a session the spies answer, so the walk above measures the guard and
// not a router that matches nothing.
TEST_F(GuardWalk, TheSpiesAnswerSignedInCallers) {
  const std::string token = app.sign_up("editor@x.io");
  for (const routes::RouteEntry& entry : routes::route_table()) {
    if (!entry.handler || !guarded_pattern(entry.path)) continue;
    Client client(server->port());
    const std::string method(entry.method);
    RawResponse answer = client.request(method + " " + concrete(entry.path) +
                                        " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n"
                                        "Authorization: Bearer " + token +
                                        "\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(reached(answer), std::string(entry.path)) << method << " " << entry.path;
  }
}

}  // namespace
}  // namespace tamrisk::testing
