// The framework against a real server: matching, 405/allow, HEAD, body
// limits (declared and chunked), captures and the connection limits.
#include <gtest/gtest.h>

#include <fcntl.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "server/router.h"
#include "support/test_server.h"
#include "support/test_store.h"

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

// A client has its answer a moment before the server is done with it and
// counts the connection as waiting again; on a busy machine that moment
// can be long enough for the next step of a test to come first.
void let_answers_settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }

// At the cap the connection that has waited longest on its client makes
// room, be it idle between requests or halfway through a head.
TEST(Transport, AtTheCapTheLongestWaitingConnectionIsShed) {
  ServerOptions options = TestServer::small_options();
  options.max_connections = 2;
  TestServer server(test_router(), options);
  Client half(server.port());
  ASSERT_TRUE(half.send("GET /api/tasks HTTP/1.1\r\nHo"));
  Client idle(server.port());
  ASSERT_EQ(idle.request(testing::get("/api/tasks")).status, 200);
  let_answers_settle();
  Client newcomer(server.port());
  EXPECT_EQ(newcomer.request(testing::get("/api/tasks")).status, 200);
  EXPECT_TRUE(half.at_eof());
  let_answers_settle();
  Client last(server.port());
  EXPECT_EQ(last.request(testing::get("/api/tasks")).status, 200);
  EXPECT_TRUE(idle.at_eof());
  EXPECT_EQ(newcomer.request(testing::get("/api/tasks")).status, 200);
}

TEST(Transport, AConnectionWhoseRequestIsWithItsHandlerIsNeverShed) {
  auto started = std::make_shared<std::atomic<bool>>(false);
  auto release = std::make_shared<std::atomic<bool>>(false);
  Router r;
  r.route("GET", "/slow", [started, release](Request&) {
    started->store(true);
    for (int i = 0; i < 500 && !release->load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return text_response(200, "slow");
  });
  ServerOptions options = TestServer::small_options();
  options.max_connections = 1;
  TestServer server(std::move(r), options);
  Client working(server.port());
  ASSERT_TRUE(working.send(testing::get("/slow")));
  while (!started->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  Client refused(server.port());
  refused.send(testing::get("/slow"));
  EXPECT_TRUE(refused.at_eof());
  release->store(true);
  EXPECT_EQ(working.read().body, "slow");
}

// A flood from one address sheds that address's connections, not others'.
TEST(Transport, ThePerPeerCapShedsOnlyThatPeersConnections) {
  ServerOptions options = TestServer::small_options();
  options.max_connections_per_peer = 2;
  TestServer server(test_router(), options);
  Client other(server.port(), "127.0.0.2");
  ASSERT_EQ(other.request(testing::get("/api/tasks")).status, 200);
  Client first(server.port());
  ASSERT_EQ(first.request(testing::get("/api/tasks")).status, 200);
  let_answers_settle();
  Client second(server.port());
  ASSERT_EQ(second.request(testing::get("/api/tasks")).status, 200);
  let_answers_settle();
  Client third(server.port());
  EXPECT_EQ(third.request(testing::get("/api/tasks")).status, 200);
  EXPECT_TRUE(first.at_eof());
  EXPECT_EQ(second.request(testing::get("/api/tasks")).status, 200);
  EXPECT_EQ(other.request(testing::get("/api/tasks")).status, 200);
}

// Bytes that trickle in do not extend a head's or a body's time: the body
// gets its grace plus a second per min_transfer_rate bytes, no more.
TEST(Transport, TrickledHeadsAndBodiesRunOutOfTime) {
  ServerOptions options = TestServer::small_options();
  options.header_timeout = std::chrono::milliseconds(400);
  options.body_timeout = std::chrono::milliseconds(400);
  options.min_transfer_rate = 1000;
  TestServer server(test_router(), options);
  struct Case {
    std::string opening;
    char trickle;
  } cases[] = {
      {"GET /api/tasks HTTP/1.1\r\nX-Slow: ", 'h'},
      {"POST /small HTTP/1.1\r\nHost: t\r\nContent-Length: 1000\r\n\r\n", 'b'},
  };
  for (const Case& c : cases) {
    Client slow(server.port());
    ASSERT_TRUE(slow.send(c.opening));
    const auto started = std::chrono::steady_clock::now();
    bool cut_off = false;
    // Far slower than the rate, but a byte every 50 ms, for up to 5 s.
    while (std::chrono::steady_clock::now() - started < std::chrono::seconds(5)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (!slow.send(std::string(1, c.trickle))) {
        cut_off = true;
        break;
      }
    }
    if (!cut_off) cut_off = slow.at_eof();
    EXPECT_TRUE(cut_off) << c.opening;
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(4)) << c.opening;
  }
}

// Bodies in memory share one budget: a stalled one is shed for a newcomer,
// and a body larger than the whole budget is refused with 503.
TEST(Transport, BodiesInMemoryShareOneBudget) {
  Router r = test_router();
  r.route("POST", "/mid", named("mid"), 5000);
  ServerOptions options = TestServer::small_options();
  options.buffered_body_budget = 1000;
  TestServer server(std::move(r), options);
  Client stalled(server.port());
  // The interim answer tells that the server holds room for the body.
  ASSERT_TRUE(stalled.send("POST /mid HTTP/1.1\r\nHost: t\r\nContent-Length: 800\r\n"
                           "Expect: 100-continue\r\n\r\n"));
  ASSERT_EQ(stalled.read().status, 100);
  Client next(server.port());
  auto answer = next.request(testing::with_body("POST", "/mid", std::string(800, 'm'), "text/plain"));
  EXPECT_EQ(answer.body, "mid body=800");
  EXPECT_TRUE(stalled.at_eof());
  Client huge(server.port());
  auto refused = huge.request(testing::with_body("POST", "/mid", std::string(1200, 'h'), "text/plain"));
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.header("retry-after"), "1");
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

// Every byte of the answers as they leave, for each kind of body.
TEST(Transport, AnswersLeaveExactlyAsWritten) {
  testing::TempDir dir;
  const std::filesystem::path file = dir / "f.bin";
  { std::ofstream(file, std::ios::binary) << "0123456789"; }
  Router r;
  r.route("GET", "/text", [](Request&) { return text_response(200, "body"); });
  r.route("GET", "/none", [](Request&) { return empty_response(204); });
  r.route("GET", "/file", [file](Request&) {
    Response answer;
    answer.headers.set("Content-Type", "application/octet-stream");
    answer.file = std::make_shared<FileSlice>(::open(file.c_str(), O_RDONLY), 2, 5);
    return answer;
  });
  TestServer server(std::move(r));
  auto wire = [&](const std::string& request) {
    Client c(server.port());
    c.send(request);
    std::string bytes;
    while (!c.at_eof()) bytes += c.read_raw();
    return bytes;
  };
  const std::string close = "Connection: close\r\n";
  EXPECT_EQ(wire(testing::get("/text", close)),
            "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\nConnection: close\r\n"
            "Content-Length: 4\r\n\r\nbody");
  EXPECT_EQ(wire(testing::get("/text", close, "HEAD")),
            "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\nConnection: close\r\n"
            "Content-Length: 4\r\n\r\n");
  EXPECT_EQ(wire(testing::get("/none", close)), "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(wire(testing::get("/file", close)),
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
            "Content-Length: 5\r\n\r\n23456");
  // Kept alive, an answer carries no Connection field.
  EXPECT_EQ(wire(testing::get("/text") + testing::get("/file", close)),
            "HTTP/1.1 200 OK\r\ncontent-type: text/plain; charset=utf-8\r\nContent-Length: 4\r\n\r\nbody"
            "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nConnection: close\r\n"
            "Content-Length: 5\r\n\r\n23456");
}

TEST(Transport, Http10ClosesAfterTheAnswer) {
  TestServer server(test_router());
  Client c(server.port());
  auto r = c.request("GET /api/tasks HTTP/1.0\r\n\r\n");
  EXPECT_EQ(r.status, 200);
  EXPECT_TRUE(c.at_eof());
}

namespace tamrisk::server {
namespace {

TEST(Transport, BodiesStillToComeAreCheckedBeforeTheyAreRead) {
  Router r;
  r.route("POST", "/upload", [](Request& q) { return text_response(200, std::to_string(q.body.size())); },
          10'000'000);
  r.route("POST", "/small", [](Request& q) { return text_response(200, std::to_string(q.body.size())); });
  r.check_before_bodies([](const Request& head) -> std::optional<Response> {
    if (head.headers.has("x-deny")) return text_response(401, "no " + head.path);
    return std::nullopt;
  });
  r.layer([](Request& q, const Handler& next) {
    Response out = next(q);
    out.headers.set("x-layer", "1");
    return out;
  });
  testing::TestServer server(std::move(r));
  // Only the head goes out: the refusal must not wait for the body, large
  // or small.
  for (std::string path : {"/upload", "/small"}) {
    testing::Client c(server.port());
    c.send("POST " + path + " HTTP/1.1\r\nHost: t\r\nX-Deny: 1\r\nContent-Length: 5000\r\n\r\n");
    auto refused = c.read();
    EXPECT_EQ(refused.status, 401) << path;
    EXPECT_EQ(refused.body, "no " + path);
    EXPECT_EQ(refused.header("x-layer"), "1");
    EXPECT_TRUE(refused.closed);
  }
  testing::Client c(server.port());
  auto ok = c.request(testing::with_body("POST", "/upload", std::string(3'000'000, 'u'), "text/plain"));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "3000000");
  // A body that came with its head is read at once: the route's own layers
  // (the guard among them) judge the whole request.
  auto small = c.request(testing::with_body("POST", "/small", "abc", "text/plain", "X-Deny: 1\r\n"));
  EXPECT_EQ(small.body, "3");
}

// Several checks run outermost first, as layers do; the first refusal wins.
TEST(Transport, HeadChecksRunInLayerOrder) {
  Router r;
  r.route("POST", "/p", [](Request& q) { return text_response(200, q.body); });
  r.check_before_bodies([](const Request&) { return std::optional(text_response(401, "inner")); });
  r.check_before_bodies([](const Request& head) -> std::optional<Response> {
    if (head.headers.has("x-outer")) return text_response(421, "outer");
    return std::nullopt;
  });
  testing::TestServer server(std::move(r));
  for (auto [extra, status] : {std::pair{"X-Outer: 1\r\n", 421}, std::pair{"", 401}}) {
    testing::Client c(server.port());
    c.send(std::string("POST /p HTTP/1.1\r\nHost: t\r\n") + extra + "Content-Length: 9\r\n\r\n");
    EXPECT_EQ(c.read().status, status) << extra;
  }
}

}  // namespace
}  // namespace tamrisk::server

// Requests with bodies one after another on one kept connection, their bytes
// cut anywhere: in a head, between a head and its body, in a body, with the
// next request in the same read as a body's end, all at once. Every request
// reaches its handler with its own body, in order, and each answer follows
// the one before.
TEST(Transport, RequestsWithBodiesFollowEachOtherOnAKeptConnectionHoweverTheyAreCut) {
  Router r;
  auto echo = [](Request& q) { return text_response(200, q.method + " " + q.path + " " + q.body); };
  r.route("POST", "/api/tasks", echo);
  r.route("PATCH", "/api/tasks/{id}", echo);
  r.route("GET", "/api/tasks", echo);
  // A head check that passes, as the session guard does for a signed-in
  // caller: a body that did not come with its head waits for it.
  r.check_before_bodies([](const Request&) { return std::optional<Response>(); });
  TestServer server(std::move(r));
  const std::string post = testing::with_body("POST", "/api/tasks", R"({"title":"月度复盘"})");
  const std::string patch = testing::with_body("PATCH", "/api/tasks/t1", R"({"status":"doing","baseVersion":1})");
  const std::string list = testing::get("/api/tasks");
  const std::string all = post + patch + patch + list;
  const std::vector<std::string> expected = {
      R"(POST /api/tasks {"title":"月度复盘"})",
      R"(PATCH /api/tasks/t1 {"status":"doing","baseVersion":1})",
      R"(PATCH /api/tasks/t1 {"status":"doing","baseVersion":1})",
      "GET /api/tasks ",
  };
  for (size_t cut = 0; cut <= all.size(); ++cut) {
    Client c(server.port());
    c.send(all.substr(0, cut));
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    c.send(all.substr(cut));
    for (const std::string& body : expected) {
      auto answer = c.read();
      ASSERT_EQ(answer.status, 200) << "cut at " << cut << ", waiting for " << body;
      EXPECT_EQ(answer.body, body) << "cut at " << cut;
    }
  }
  // One byte at a time, and one request sent only once the answer before
  // it came (as a page does).
  Client bytewise(server.port());
  for (char byte : all) bytewise.send(std::string_view(&byte, 1));
  for (const std::string& body : expected) EXPECT_EQ(bytewise.read().body, body);
  Client in_turn(server.port());
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(in_turn.request(i == 0 ? post : patch).body, expected[i]);
  }
}

// The next request comes while a large answer is still leaving: it waits
// its turn and is answered after it, whole.
TEST(Transport, ARequestThatComesWhileAnAnswerIsLeavingIsAnsweredAfterIt) {
  Router r;
  r.route("GET", "/big", [](Request&) { return text_response(200, std::string(8u << 20, 'b')); });
  r.route("PATCH", "/api/tasks/{id}", [](Request& q) { return text_response(200, q.body); });
  TestServer server(std::move(r));
  Client c(server.port());
  c.send(testing::get("/big"));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.send(testing::with_body("PATCH", "/api/tasks/t1", R"({"status":"doing"})"));
  auto big = c.read();
  EXPECT_EQ(big.status, 200);
  EXPECT_EQ(big.body.size(), 8u << 20);
  auto patched = c.read();
  EXPECT_EQ(patched.status, 200);
  EXPECT_EQ(patched.body, R"({"status":"doing"})");
}

}  // namespace
}  // namespace tamrisk::server
