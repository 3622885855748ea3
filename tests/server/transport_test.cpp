// The framework against a real server: matching, 405/allow, HEAD, body
// limits (declared and chunked), captures and the connection limits.
#include <gtest/gtest.h>

#include "server/router.h"
#include "support/test_server.h"

namespace tamrisk::server {
namespace {

using testing::Client;
using testing::TestServer;

Handler named(std::string what) {
  return [what](Request& r) {
    std::string body = what;
    for (const auto& [n, v] : r.captures) body += " " + n + "=" + v;
    body += " body=" + std::to_string(r.body.size());
    return text_response(200, body);
  };
}

Router test_router() {
  Router r;
  r.route("GET", "/api/tasks", named("list"));
  r.route("POST", "/api/tasks", named("create"));
  r.route("PATCH", "/api/members/{id}", named("update-member"));
  r.route("POST", "/api/members/invite", named("invite"));
  r.route("GET", "/api/files/{id}/versions", named("versions"));
  r.route("GET", "/api/files/versions/{id}/content", named("content"));
  r.route("POST", "/small", named("small"), 1000);
  r.route("GET", "/api/health", [](Request&) {
    return json_response(200, R"({"ok":true,"version":"0.0.0"})");
  });
  r.fallback([](Request& req) { return text_response(404, "fallback " + req.path); });
  return r;
}

TEST(Transport, MatchesRawPathsLiteralsFirst) {
  TestServer server(test_router());
  Client c(server.port());
  struct Case {
    std::string request;
    int status;
    std::string body;
  } cases[] = {
      {testing::get("/api/tasks"), 200, "list body=0"},
      {testing::with_body("POST", "/api/tasks", "{}"), 200, "create body=2"},
      {testing::with_body("POST", "/api/members/invite", "{}"), 200, "invite body=2"},
      {testing::with_body("PATCH", "/api/members/m1", "{}"), 200, "update-member id=m1 body=2"},
      // A capture is decoded only after matching.
      {testing::with_body("PATCH", "/api/members/a%20b", ""), 200, "update-member id=a b body=0"},
      // Backtracking: "versions" fits the capture when the literal route fails.
      {testing::get("/api/files/versions/versions"), 200, "versions id=versions body=0"},
      {testing::get("/api/files/versions/v1/content"), 200, "content id=v1 body=0"},
      {testing::get("/api/tasks/"), 404, "fallback /api/tasks/"},
      {testing::get("/API/tasks"), 404, "fallback /API/tasks"},
      {testing::get("/api/tasks?from=1"), 200, "list body=0"},
  };
  for (const auto& c_ : cases) {
    auto r = c.request(c_.request);
    EXPECT_EQ(r.status, c_.status) << c_.request;
    EXPECT_EQ(r.body, c_.body) << c_.request;
  }
}

TEST(Transport, UnregisteredMethodOfAKnownPathIs405WithAllow) {
  TestServer server(test_router());
  Client c(server.port());
  auto r = c.request(testing::with_body("PUT", "/api/tasks", "{}"));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("allow"), "GET,HEAD,POST");
  EXPECT_EQ(r.body, "");
  // The literal wins, so PATCH never reaches the member update.
  r = c.request(testing::with_body("PATCH", "/api/members/invite", "{}"));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("allow"), "POST");
}

TEST(Transport, HeadAnswersLikeGetWithoutTheBody) {
  TestServer server(test_router());
  Client c(server.port());
  auto r = c.request(testing::get("/api/health", "", "HEAD"), true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), "29");
  EXPECT_EQ(r.body, "");
  // The connection is still in step: the next answer is whole.
  r = c.request(testing::get("/api/health"));
  EXPECT_EQ(r.body, R"({"ok":true,"version":"0.0.0"})");
}

constexpr const char* kLimitText = "Failed to buffer the request body: length limit exceeded";

TEST(Transport, DeclaredLengthOverTheLimitIsRefusedBeforeTheBody) {
  TestServer server(test_router());
  Client c(server.port());
  // Only the header is sent: the answer must come without the body.
  c.send("POST /api/tasks HTTP/1.1\r\nHost: t\r\nContent-Type: application/json\r\n"
         "Content-Length: 2097153\r\n\r\n");
  auto r = c.read();
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, kLimitText);
  EXPECT_TRUE(r.closed);

  Client exact(server.port());
  auto ok = exact.request(testing::with_body("POST", "/small", std::string(1000, 'x'), "text/plain"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "small body=1000");
  auto over = exact.request(testing::with_body("POST", "/small", std::string(1001, 'x'), "text/plain"));
  EXPECT_EQ(over.status, 413);
}

TEST(Transport, ChunkedBodiesCountTowardsTheLimit) {
  TestServer server(test_router());
  auto chunked = [](size_t chunks, size_t size) {
    std::string r = "POST /small HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
    char hex[16];
    std::snprintf(hex, sizeof hex, "%zx", size);
    for (size_t i = 0; i < chunks; ++i) r += std::string(hex) + "\r\n" + std::string(size, 'y') + "\r\n";
    return r + "0\r\n\r\n";
  };
  Client within(server.port());
  auto r = within.request(chunked(4, 250));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "small body=1000");
  Client over(server.port());
  r = over.request(chunked(5, 250));
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, kLimitText);
}

TEST(Transport, ExpectContinueGetsAnInterimAnswer) {
  TestServer server(test_router());
  Client c(server.port());
  c.send("POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  // The interim answer comes before any body byte was sent.
  EXPECT_EQ(c.read().status, 100);
  c.send("abc");
  EXPECT_EQ(c.read().body, "small body=3");
}

TEST(Transport, HeaderOverTheLimitIs431) {
  ServerOptions options = TestServer::small_options();
  options.header_limit = 1024;
  TestServer server(test_router(), options);
  Client c(server.port());
  auto r = c.request(testing::get("/api/tasks", "X-Big: " + std::string(2000, 'a') + "\r\n"));
  EXPECT_EQ(r.status, 431);
  EXPECT_TRUE(r.closed);
}

TEST(Transport, ConnectionsOverTheCapAreClosed) {
  ServerOptions options = TestServer::small_options();
  options.max_connections = 1;
  TestServer server(test_router(), options);
  Client first(server.port());
  ASSERT_EQ(first.request(testing::get("/api/tasks")).status, 200);
  Client second(server.port());
  second.send(testing::get("/api/tasks"));
  EXPECT_TRUE(second.at_eof());
  EXPECT_EQ(first.request(testing::get("/api/tasks")).status, 200);
}

TEST(Transport, SilentConnectionIsClosedAfterTheHeaderTimeOut) {
  ServerOptions options = TestServer::small_options();
  // Long enough that a loaded machine still sends the kept request in time.
  options.header_timeout = std::chrono::milliseconds(300);
  options.idle_timeout = std::chrono::milliseconds(300);
  TestServer server(test_router(), options);
  Client idle(server.port());
  EXPECT_TRUE(idle.at_eof());
  Client kept(server.port());
  EXPECT_EQ(kept.request(testing::get("/api/tasks")).status, 200);
  EXPECT_TRUE(kept.at_eof());
}

TEST(Transport, Http10ClosesAfterTheAnswer) {
  TestServer server(test_router());
  Client c(server.port());
  auto r = c.request("GET /api/tasks HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(c.at_eof());
}

}  // namespace
}  // namespace tamrisk::server

namespace tamrisk::server {
namespace {

TEST(Transport, LargeBodiesAreCheckedBeforeTheyAreRead) {
  Router r;
  r.route("POST", "/upload", [](Request& q) { return text_response(200, std::to_string(q.body.size())); },
          10'000'000);
  r.route("POST", "/small", [](Request& q) { return text_response(200, std::to_string(q.body.size())); });
  r.check_before_large_bodies([](const Request& head) -> std::optional<Response> {
    if (head.headers.has("x-deny")) return text_response(401, "no " + head.path);
    return std::nullopt;
  });
  r.layer([](Request& q, const Handler& next) {
    Response out = next(q);
    out.headers.set("x-layer", "1");
    return out;
  });
  testing::TestServer server(std::move(r));
  {
    testing::Client c(server.port());
    // Only the header goes out: the refusal must not wait for 5 MB.
    c.send("POST /upload HTTP/1.1\r\nHost: t\r\nX-Deny: 1\r\nContent-Length: 5000000\r\n\r\n");
    auto refused = c.read();
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.body, "no /upload");
    EXPECT_EQ(refused.header("x-layer"), "1");
    EXPECT_TRUE(refused.closed);
  }
  testing::Client c(server.port());
  auto ok = c.request(testing::with_body("POST", "/upload", std::string(3'000'000, 'u'), "text/plain"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "3000000");
  // Bodies within the default limit are not held up by the check.
  auto small = c.request(testing::with_body("POST", "/small", "abc", "text/plain", "X-Deny: 1\r\n"));
  EXPECT_EQ(small.body, "3");
}

}  // namespace
}  // namespace tamrisk::server
