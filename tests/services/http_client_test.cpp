/*
 * Drives the HTTP client against a loopback server that chooses its answer by path alone. Each
 * test starts its own server from answers(), sends through a fresh Client and compares either the
 * answer or the Failure it got back. The server's paths() and requests() then show what really
 * arrived, which is how a test proves that something was not sent. The megabyte body comes from
 * large_body(), which both the server and the assertions read, so the two sides cannot drift
 * apart.
 */
#include "services/http_client.h"

#include <gtest/gtest.h>

#include "support/loopback_server.h"

namespace tamrisk::http {
namespace {

using testing::LoopbackServer;

// Three MiB that differ from one KiB to the next.
const std::string& large_body() {
  // Built on the first call and kept for the whole run, so the returned reference stays valid and
  // a table of cases may hold a pointer to it.
  static const std::string body = [] {
    std::string text(3 << 20, '\0');
    // Bytes 0 to 1023 are 'a', the next 1024 are 'b', and after 'z' the letters start again at 26
    // KiB. A transfer that drops, repeats or swaps neighbouring KiB blocks therefore compares
    // unequal, which a body of one repeated letter would hide unless its size changed.
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + (i / 1024) % 26);
    return text;
  }();
  return body;
}

// One answer per path, from a server on 127.0.0.1.
LoopbackServer answers() {
  return LoopbackServer([](const std::string& path) {
    if (path == "/moved") return LoopbackServer::redirect("/there?x=1");
    if (path == "/missing") return LoopbackServer::answer("404 Not Found", "the reason");
    if (path == "/large") return LoopbackServer::answer("200 OK", large_body());
    // Promises 2048 bytes and sends none, so a client that fails with TooLarge can only have
    // judged the header.
    if (path == "/declared")
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 2048\r\nConnection: close\r\n\r\n");
    return LoopbackServer::answer("200 OK", "fine");
  });
}

TEST(HttpClient, RedirectsAreReportedNotFollowed) {
  LoopbackServer server = answers();
  Request request;
  request.url = server.url("/moved");
  auto answer = Client().send(request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 302);
  // The server sends a relative target; the client reports it as an absolute URL, resolved against
  // the address of the request.
  EXPECT_EQ(answer->location, server.url("/there?x=1"));
  // One path in the list means that the target was never asked for.
  EXPECT_EQ(server.paths(), std::vector<std::string>{"/moved"});
}

TEST(HttpClient, BodiesAreReadOnlyAsTheRequestAsks) {
  LoopbackServer server = answers();
  struct Case {
    const char* path;
    bool skip_failure_body;
    size_t limit;
    long status;
    // The second "/missing" row differs from the first only in skip_failure_body and loses its
    // text; the "/fine" row sets the same flag and keeps its body, because 200 is no failure.
    const char* body;  // nullptr: the exchange fails as too large
  } cases[] = {
      {"/missing", false, 1024, 404, "the reason"},
      {"/missing", true, 1024, 404, ""},
      {"/fine", true, 1024, 200, "fine"},
      {"/declared", false, 1024, 200, nullptr},
  };
  for (const Case& c : cases) {
    Request request;
    request.url = server.url(c.path);
    request.skip_failure_body = c.skip_failure_body;
    request.body_limit = c.limit;
    auto answer = Client().send(request);
    if (!c.body) {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error().kind, Failure::Kind::TooLarge);
      // The error carries the length the server declared, not the number of bytes read, which is
      // zero here.
      EXPECT_EQ(answer.error().declared_length, 2048);
      continue;
    }
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
    EXPECT_EQ(answer->status, c.status) << c.path;
    EXPECT_EQ(answer->body, c.body) << c.path;
  }
}

TEST(HttpClient, AnswersOfMegabytesArriveWholeWhateverTheTransferBuffer) {
  LoopbackServer server = answers();
  for (size_t buffer : {size_t{0}, size_t{1} << 20}) {
    Request request;
    request.url = server.url("/large");
    // SIZE_MAX takes the limit out of play, so only the transfer buffer varies between the two
    // rounds.
    request.body_limit = SIZE_MAX;
    request.transfer_buffer = buffer;
    auto answer = Client().send(request);
    ASSERT_TRUE(answer) << buffer << ": " << answer.error().message;
    // Compared with == inside EXPECT_TRUE so that a mismatch prints a size instead of two bodies
    // of 3 MiB.
    EXPECT_TRUE(answer->body == large_body()) << buffer << ": " << answer->body.size() << " bytes";
  }
}

TEST(HttpClient, ASinkTakesASuccessBodyAndNoOther) {
  LoopbackServer server = answers();
  struct Case {
    const char* path;
    size_t limit;
    long status;
    // Null in the too large row: how much reached the sink before the failure is left open and not
    // compared.
    const std::string* sunk;  // what the sink holds at the end
    const char* body;         // the answer's own body; nullptr: too large
  };
  const std::string none;
  const Case cases[] = {
      {"/large", SIZE_MAX, 200, &large_body(), ""},
      {"/missing", SIZE_MAX, 404, &none, "the reason"},
      {"/large", 1 << 20, 200, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    // Stays 0 unless the sink's first callback runs. For the 404 row the expected size is that of
    // the empty string, so the check at the end fails if the length of a failure body is announced
    // to the sink.
    uint64_t expected_length = 0;
    std::string sunk;
    BodySink sink{[&](uint64_t length) { expected_length = length; },
                  [&](std::string_view piece) { sunk += piece; }};
    Request request;
    request.url = server.url(c.path);
    request.body_limit = c.limit;
    request.transfer_buffer = 1 << 20;
    request.body_sink = &sink;
    auto answer = Client().send(request);
    if (!c.body) {
      ASSERT_FALSE(answer) << c.path;
      EXPECT_EQ(answer.error().kind, Failure::Kind::TooLarge);
      continue;
    }
    ASSERT_TRUE(answer) << c.path << ": " << answer.error().message;
    EXPECT_EQ(answer->status, c.status) << c.path;
    EXPECT_EQ(answer->body, c.body) << c.path;
    EXPECT_TRUE(sunk == *c.sunk) << c.path << ": " << sunk.size() << " bytes";
    EXPECT_EQ(expected_length, c.sunk->size()) << c.path;
  }
}

TEST(HttpClient, RefusedAddressesAreNeverConnected) {
  LoopbackServer server = answers();
  ClientOptions options;
  // Turns down whatever address it is shown, so the request must end as Refused; the empty path
  // list afterwards shows that the server got no request.
  options.may_connect = [](const sockaddr&) { return false; };
  Request request;
  request.url = server.url("/fine");
  auto answer = Client(options).send(request);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, Failure::Kind::Refused);
  EXPECT_TRUE(server.paths().empty());
}

TEST(HttpClient, ABorrowedBodyIsSentAsIs) {
  LoopbackServer server = answers();
  const std::string pack(100'000, 'p');
  Request request;
  request.method = "PUT";
  request.url = server.url("/fine");
  request.borrowed_body = pack;
  ASSERT_TRUE(Client().send(request));
  // An ASSERT, because the next lines index the first request.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_NE(server.requests()[0].find("Content-Length: 100000\r\n"), std::string::npos);
  // With "Expect: 100-continue" a client holds the body back until the server agrees; this request
  // must go out without that header.
  EXPECT_EQ(server.requests()[0].find("Expect:"), std::string::npos);
}

}  // namespace
}  // namespace tamrisk::http
