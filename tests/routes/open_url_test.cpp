// POST /api/open-url through a real server, with a recording opener in place
// of xdg-open; and the body-extraction refusals it shares with every route.
#include <gtest/gtest.h>

#include <mutex>

#include "routes/health.h"
#include "support/test_server.h"

namespace tamrisk::routes {
namespace {

using testing::Client;
using testing::TestServer;

// The opener's lambda captures this, so a Recorder has to outlive the router holding it. The tests
// declare it before the TestServer, which is therefore destroyed first.
struct Recorder {
  std::mutex mutex;
  std::vector<std::string> opened;
  // While this is non-empty the opener returns it as its error and records nothing; empty means
  // that opening succeeds.
  std::string fail;
  LinkOpener opener() {
    return [this](const std::string& link) -> std::expected<void, std::string> {
      std::lock_guard lock(mutex);
      if (!fail.empty()) return std::unexpected(fail);
      opened.push_back(link);
      return {};
    };
  }
};

// The handler keeps its own copy of the opener, but that copy still points at the caller's
// recorder.
server::Router router_with(Recorder& recorder) {
  server::Router r;
  r.route("POST", "/api/open-url",
          [opener = recorder.opener()](server::Request& q) { return open_url_with(opener, q); });
  return r;
}

// The argument is pasted in as raw JSON, quotes included, so a case can send escapes exactly as
// written.
std::string url_body(const std::string& url_json) { return "{\"url\":" + url_json + "}"; }

TEST(OpenUrl, AllowedLinksAreHandedOnTrimmedAsOneArgument) {
  Recorder recorder;
  TestServer server(router_with(recorder));
  Client c(server.port());
  struct Case {
    std::string json;
    int status;
    std::string opened;  // empty: nothing opened
  } cases[] = {
      {R"("https://example.com/a b")", 200, "https://example.com/a b"},
      {"\"  https://example.com/x\u3000\"", 200, "https://example.com/x"},
      {R"("mailto:")", 200, "mailto:"},
      {R"("http://a\nb")", 200, "http://a\nb"},
      {R"("mailto:a@b.cn\nBcc: x")", 400, ""},
      {R"("http:/")", 400, ""},
      {R"("https:/x")", 400, ""},
      {R"("abcdef")", 400, ""},
      {R"("HTTP://example.com")", 400, ""},
      {R"("file:///etc/passwd")", 400, ""},
      {R"("http://a\u0000b")", 400, ""},
  };
  for (const auto& k : cases) {
    // One recorder serves all the cases, so links left from an earlier case would upset the size
    // checks below.
    recorder.opened.clear();
    auto r = c.request(testing::with_body("POST", "/api/open-url", url_body(k.json)));
    EXPECT_EQ(r.status, k.status) << k.json;
    if (k.status == 200) {
      EXPECT_EQ(r.body, R"({"ok":true})");
      // This is an ASSERT because the next line indexes the first element.
      ASSERT_EQ(recorder.opened.size(), 1u) << k.json;
      EXPECT_EQ(recorder.opened[0], k.opened);
    } else {
      EXPECT_EQ(r.body, R"({"error":"只支持 http/https/mailto 链接"})") << k.json;
      EXPECT_TRUE(recorder.opened.empty());
    }
  }
}

// The opener's error text ends up after the fixed prefix in the answer, and the status is 500
// rather than the 400 of a refused link.
TEST(OpenUrl, StartFailureIsAnInternalError) {
  Recorder recorder;
  recorder.fail = "No such file or directory";
  TestServer server(router_with(recorder));
  Client c(server.port());
  auto r = c.request(testing::with_body("POST", "/api/open-url", url_body(R"("https://x.cn")")));
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, R"({"error":"唤起浏览器失败：No such file or directory"})");
}

TEST(OpenUrl, FrameworkRefusalsComeBeforeTheHandler) {
  Recorder recorder;
  TestServer server(router_with(recorder));
  Client c(server.port());
  auto r = c.request(testing::with_body("POST", "/api/open-url", "{}"));
  EXPECT_EQ(r.status, 422);
  EXPECT_TRUE(r.body.starts_with("Failed to deserialize the JSON body into the target type: missing field `url`"))
      << r.body;
  // Well-formed JSON with the wrong type is a 422 like the missing field; the cut-off JSON after
  // it is a 400.
  r = c.request(testing::with_body("POST", "/api/open-url", R"({"url":5})"));
  EXPECT_EQ(r.status, 422);
  r = c.request(testing::with_body("POST", "/api/open-url", "{\"url\":"));
  EXPECT_EQ(r.status, 400);
  EXPECT_TRUE(r.body.starts_with("Failed to parse the request body as JSON: ")) << r.body;
  // The body is valid here, so only the content type can cause the refusal.
  r = c.request(testing::with_body("POST", "/api/open-url", url_body(R"("https://x")"), "text/plain"));
  EXPECT_EQ(r.status, 415);
  EXPECT_EQ(r.body, "Expected request with `Content-Type: application/json`");
  r = c.request(testing::with_body("POST", "/api/open-url", url_body(R"("https://x")"),
                                   "application/vnd.api+json; charset=utf-8"));
  EXPECT_EQ(r.status, 200);
  // Only the last of the five requests reached the opener, the one whose +json type is accepted
  // with its charset parameter.
  EXPECT_EQ(recorder.opened.size(), 1u);
}

}  // namespace
}  // namespace tamrisk::routes
