/*
 * Tests fetching a calendar feed: which addresses may be reached, how redirects are followed, what
 * a body must look like and the exact text of each failure. The fixture injects a resolver with
 * made-up names and a policy that exempts only the test server's address, so a fetch runs through
 * the real address checks and still reaches a loopback server. Most tests reduce a fetch to one
 * string with failure() and compare it with the message a user would read. Where a refusal must
 * come before any traffic, the server's list of paths is checked as well.
 */
#include "services/ics_fetch.h"
#include "services/http_client.h"

#include <gtest/gtest.h>

#include <map>

#include "support/loopback_server.h"

namespace tamrisk::ics {
namespace {

using testing::LoopbackServer;

// Knows only the names put in the map. A name listed with no addresses is a successful empty
// answer, while a name not listed is an error; the tests rely on that difference.
class NameResolver final : public Resolver {
 public:
  std::map<std::string, std::vector<IpAddress>> names;
  std::expected<std::vector<IpAddress>, std::string> resolve(const std::string& host,
                                                             uint16_t) const override {
    auto it = names.find(host);
    if (it == names.end()) return std::unexpected(std::string("unknown name"));
    return it->second;
  }
};

const std::string kFeed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nEND:VCALENDAR\r\n";

class FetchTest : public ::testing::Test {
 protected:
  FetchTest() {
    resolver.names["feed.test"] = {IpAddress::v4(127, 0, 0, 1)};
    resolver.names["localhost"] = {};  // "nothing" passes the check
    // The rules hold a plain pointer to the fixture's resolver, so names added later in a test are
    // seen too. The resolver is declared before the options and therefore outlives them.
    options.rules.resolver = &resolver;
    // The real policy, except that the test server's own address is allowed.
    options.rules.forbidden = [](const IpAddress& ip) {
      return ip != IpAddress::v4(127, 0, 0, 1) && is_forbidden_address(ip);
    };
  }

  // Folds both outcomes into one string: "fetched" for success, otherwise the full error text. One
  // comparison then covers the outcome and the wording.
  std::string failure(const std::string& url) {
    auto body = fetch_feed(url, options);
    return body ? std::string("fetched") : body.error().full_text();
  }

  NameResolver resolver;
  FetchOptions options;
};

TEST_F(FetchTest, AnswersTheFeedAndSendsOurUserAgent) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::answer("200 OK", kFeed); });
  auto body = fetch_feed(server.url("/cal.ics"), options);
  ASSERT_TRUE(body) << body.error().full_text();
  EXPECT_EQ(*body, kFeed);
  ASSERT_EQ(server.requests().size(), 1u);
  // The leading line break ties the match to the start of a header line, and the trailing one
  // rules out extra text after the value.
  EXPECT_NE(server.requests()[0].find("\r\nUser-Agent: Tamrisk/0.1 (+https://github.com/)\r\n"),
            std::string::npos);
}

TEST_F(FetchTest, ConnectsOnlyToTheCheckedAddresses) {
  // feed.test exists only in the injected resolver: the fetch can reach it
  // only if curl was pinned to the addresses the check judged.
  LoopbackServer server([](const std::string&) { return LoopbackServer::answer("200 OK", kFeed); });
  std::string url = "http://feed.test:" + std::to_string(server.port()) + "/cal.ics";
  EXPECT_EQ(failure(url), "fetched");
}

TEST_F(FetchTest, RefusesAForbiddenAddressAtConnectTime) {
  // The check saw no address for the name; the connection then went to a
  // loopback address, as after a DNS rebinding, and is refused.
  LoopbackServer server([](const std::string&) { return LoopbackServer::answer("200 OK", kFeed); });
  // Drops the fixture's exemption, so that the loopback address counts as forbidden again. The
  // name check still passes because "localhost" resolves to an empty list, which leaves the
  // refusal to the moment of connecting.
  options.rules.forbidden = is_forbidden_address;
  std::string url = "http://localhost:" + std::to_string(server.port()) + "/cal.ics";
  // The message names the host as written in the URL, not the address it led to.
  EXPECT_EQ(failure(url), "不允许订阅本机 / 链路本地地址：localhost");
  EXPECT_TRUE(server.paths().empty());
}

TEST_F(FetchTest, FollowsThreeRedirectsAndRefusesTheFourth) {
  LoopbackServer server([](const std::string& path) {
    if (path.starts_with("/hop")) {
      // Reads the single digit after "/hop", so the chain can start at 9 at most. "/hop3"
      // redirects to 2, 1 and 0 and gets the feed after three redirects; "/hop4" would need a
      // fourth.
      int n = path[4] - '0';
      return n == 0 ? LoopbackServer::answer("200 OK", kFeed)
                    : LoopbackServer::redirect("/hop" + std::to_string(n - 1));
    }
    return LoopbackServer::answer("404 Not Found", "");
  });
  EXPECT_EQ(failure(server.url("/hop3")), "fetched");
  // The error names the address the fetch started from, not the hop where it gave up.
  EXPECT_EQ(failure(server.url("/hop4")), "请求失败：" + server.url("/hop4") + ": too many redirects");
}

TEST_F(FetchTest, ChecksEveryRedirectTargetBeforeRequestingIt) {
  LoopbackServer server([](const std::string&) {
    return LoopbackServer::redirect("http://169.254.169.254/latest/meta-data");
  });
  // The reason names the host of the redirect target, while the address in front of it is still
  // the one first asked for.
  EXPECT_EQ(failure(server.url("/cal.ics")),
            "请求失败：" + server.url("/cal.ics") + ": 不允许订阅本机 / 链路本地地址：169.254.169.254");
}

TEST_F(FetchTest, StatusOutsideSuccessNamesTheStatusAndTheHint) {
  LoopbackServer server([](const std::string&) { return LoopbackServer::answer("404 Not Found", "gone"); });
  EXPECT_EQ(failure(server.url("/cal.ics")),
            "服务端返回 404 Not Found。如果是 Google 日历的私有地址，请在设置里重新复制一次（旧地址会失效）。");
}

TEST_F(FetchTest, BodyCaps) {
  const size_t cap = kMaxFeedBytes;
  LoopbackServer server([&](const std::string& path) {
    // One byte more than 16 * 1024 * 1024 = 16777216. The length is known from the header here, so
    // the message can state it; for "/over" the fetch only learns that the cap was passed, and the
    // message has no count.
    if (path == "/declared")
      return std::string("HTTP/1.1 200 OK\r\nContent-Length: 16777217\r\nConnection: close\r\n\r\n");
    std::string body(path == "/exact" ? cap : cap + 1, 'x');
    // Overwrites 15 bytes with the 15 characters of the marker, so the body keeps its length and
    // "/exact" lands on the cap to the byte. Without the marker it would be refused as no
    // calendar.
    body.replace(0, 15, "BEGIN:VCALENDAR");
    // Without a declared length, so only the bytes read can trip the cap.
    return "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + body;
  });
  auto exact = fetch_feed(server.url("/exact"), options);
  ASSERT_TRUE(exact) << exact.error().full_text();
  EXPECT_EQ(exact->size(), cap);
  EXPECT_EQ(failure(server.url("/over")), "订阅内容太大（上限 16 MB）");
  EXPECT_EQ(failure(server.url("/declared")), "订阅内容太大（16777217 字节，上限 16 MB）");
}

// The marker may stand anywhere in the body but must be in capitals. The "/latin1" body does hold
// the marker, so its failure comes from the bytes FF FE, which UTF-8 does not allow.
TEST_F(FetchTest, BodyMustBeUtf8AndCarryTheCalendarMarker) {
  LoopbackServer server([](const std::string& path) {
    if (path == "/prefixed") return LoopbackServer::answer("200 OK", "junk\n" + kFeed);
    if (path == "/lower") return LoopbackServer::answer("200 OK", "begin:vcalendar\r\n");
    return LoopbackServer::answer("200 OK", "BEGIN:VCALENDAR\r\nSUMMARY:\xff\xfe\r\n");
  });
  EXPECT_EQ(failure(server.url("/prefixed")), "fetched");
  EXPECT_EQ(failure(server.url("/lower")),
            "这个地址返回的不是 iCalendar 内容（没有 BEGIN:VCALENDAR）");
  EXPECT_TRUE(failure(server.url("/latin1")).starts_with("读取响应体失败: "));
}

TEST_F(FetchTest, BrokenBodyIsAFailedRead) {
  LoopbackServer server([](const std::string&) {
    // Promises 1000 bytes and delivers the 45 of kFeed. What arrived would pass as a calendar, so
    // the test shows that a cut body is not taken for a whole one.
    return std::string("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n") + kFeed;
  });
  EXPECT_TRUE(failure(server.url("/short")).starts_with("读取响应体失败: ")) << failure(server.url("/short"));
}

TEST_F(FetchTest, RefusedAddressIsTheFetchErrorUnchanged) {
  // Neither address needs a server: one falls to its scheme, the other to the address policy, and
  // the texts come without the "请求失败" prefix that redirect refusals carry.
  EXPECT_EQ(failure("ftp://feed.test/cal.ics"), "订阅地址只能是 http/https");
  EXPECT_EQ(failure("http://127.0.0.2/cal.ics"), "不允许订阅本机 / 链路本地地址：127.0.0.2");
}

TEST_F(FetchTest, ConnectionFailureIsAFailedRequest) {
  // The port is taken from a server that is destroyed at the end of the inner block, which leaves
  // a port number where nothing of this test listens any more.
  int port;
  { LoopbackServer server([](const std::string&) { return std::string(); }); port = server.port(); }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/cal.ics";
  EXPECT_TRUE(failure(url).starts_with("请求失败：" + url + ": ")) << failure(url);
}

TEST(StatusLine, StandardPhrases) {
  EXPECT_EQ(http::status_line(404), "404 Not Found");
  EXPECT_EQ(http::status_line(503), "503 Service Unavailable");
  EXPECT_EQ(http::status_line(201), "201 Created");
  // A code without a standard phrase gives the number alone, with no trailing blank.
  EXPECT_EQ(http::status_line(299), "299");
}

}  // namespace
}  // namespace tamrisk::ics
