// The assembled router without a store: the five layers on every kind of
// answer, and the web-folder service's answers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "server/layers.h"
#include "routes/route_table.h"
#include "server/web_folder.h"
#include "support/test_store.h"
#include "support/test_server.h"

namespace tamrisk::server {
namespace {

namespace fs = std::filesystem;
using testing::Client;
using testing::TestServer;

// Served both as the index and as the body of the fallback, so a test can tell by the text that
// the fallback answered.
constexpr std::string_view kIndex = "<!doctype html><title>app</title>";

// Builds a fresh folder tree for each test: a web root with an index, a folder with its own index,
// a folder without one, a large file, and two links, one of which leaves the root.
class WebFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name keep tests that run at the same time in separate folders.
    base_ = fs::temp_directory_path() /
            ("tamrisk-web-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same name may have left, since creating a link over
    // an existing one would throw.
    fs::remove_all(base_);
    root_ = base_ / "web";
    fs::create_directories(root_ / "assets");
    fs::create_directories(root_ / "docs");
    write(root_ / "index.html", kIndex);
    write(root_ / "docs" / "index.html", "docs index");
    std::string big(100 * 1024, 'b');
    // Byte i is the letter at i % 26, so the content at any offset can be worked out: offset 26 is
    // 'a' again.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    write(root_ / "assets" / "app.js", big);
    // Lies next to the web root, not in it; no request may reach it.
    write(base_ / "secret.txt", "secret");
    // This link leads out of the root and must not be followed, while the one below stays inside
    // and is served.
    fs::create_symlink(base_ / "secret.txt", root_ / "leak.txt");
    fs::create_symlink(root_ / "assets" / "app.js", root_ / "inner.js");
  }
  // Removes the links themselves, not what they point to.
  void TearDown() override { fs::remove_all(base_); }

  static void write(const fs::path& p, std::string_view bytes) {
    // The stream is a temporary, so the file is flushed and closed when the statement ends, before
    // a server reads it. Binary mode keeps the byte count exact.
    std::ofstream(p, std::ios::binary) << bytes;
  }

  // Takes the folder as an argument so that a test can also pass an empty path or one that does
  // not exist.
  Router router(const fs::path& web) { return lib::build_router(AppState{db_.store, nullptr, nullptr}, web); }

  // A member of the fixture, so the store outlives the servers, which are locals of the test
  // bodies.
  tamrisk::testing::TempStore db_;
  fs::path base_, root_;
};

TEST_F(WebFolderTest, ServesFilesFoldersAndTheIndexFallback) {
  TestServer server(router(root_));
  Client c(server.port());
  struct Case {
    std::string path;
    int status;
    // Only the start of the body is compared, which is enough to tell the files apart. A path
    // without a file gets the index page but keeps status 404, under /api too. /docs/ is answered
    // by its own index; /assets/ has none and falls back. In /assets/%61pp.js the escape %61 is an
    // 'a', so it names the same file.
    std::string body_start;
    std::string content_type;
  } cases[] = {
      {"/", 200, std::string(kIndex), "text/html"},
      {"/index.html", 200, std::string(kIndex), "text/html"},
      {"/calendar", 404, std::string(kIndex), "text/html"},
      {"/api/nothing-here", 404, std::string(kIndex), "text/html"},
      {"/assets/app.js", 200, "abcdef", "text/javascript"},
      {"/assets/%61pp.js", 200, "abcdef", "text/javascript"},
      {"/docs/", 200, "docs index", "text/html"},
      {"/assets/", 404, std::string(kIndex), "text/html"},
      {"/inner.js", 200, "abcdef", "text/javascript"},
      // Nothing outside the root is reachable, by "..", escapes or links.
      {"/%2e%2e/secret.txt", 404, std::string(kIndex), "text/html"},
      {"/assets/../../secret.txt", 404, std::string(kIndex), "text/html"},
      {"/leak.txt", 404, std::string(kIndex), "text/html"},
      {"/C:/Windows/win.ini", 404, std::string(kIndex), "text/html"},
      {"/assets%5c..%5c..%5csecret.txt", 404, std::string(kIndex), "text/html"},
      {"/%ff", 404, std::string(kIndex), "text/html"},
  };
  for (const auto& k : cases) {
    auto r = c.request(testing::get(k.path));
    EXPECT_EQ(r.status, k.status) << k.path;
    EXPECT_TRUE(r.body.starts_with(k.body_start)) << k.path << ": " << r.body.substr(0, 40);
    EXPECT_EQ(r.header("content-type"), k.content_type) << k.path;
  }
  auto js = c.request(testing::get("/assets/app.js"));
  EXPECT_EQ(js.body.size(), 100u * 1024);
  // Checks that the large file arrived whole and in order: 102399 % 26 is 11, so the last byte is
  // 'l'.
  EXPECT_EQ(js.body[100 * 1024 - 1], static_cast<char>('a' + (100 * 1024 - 1) % 26));
}

TEST_F(WebFolderTest, FolderWithoutSlashRedirectsAndOtherMethodsAre405) {
  TestServer server(router(root_));
  Client c(server.port());
  // The redirect must carry the query along, and 307 tells the client to repeat the request with
  // the same method.
  auto r = c.request(testing::get("/assets?x=1"));
  EXPECT_EQ(r.status, 307);
  EXPECT_EQ(r.header("location"), "/assets/?x=1");
  // No route has this path, so the web folder answers, and it names the methods it takes.
  r = c.request(testing::with_body("POST", "/nothing-here", "{}"));
  EXPECT_EQ(r.status, 405);
  EXPECT_EQ(r.header("allow"), "GET,HEAD");
  // HEAD reports the length a GET would send, 100 × 1024, but sends no body.
  r = c.request(testing::get("/assets/app.js", "", "HEAD"), true);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-length"), "102400");
  EXPECT_EQ(r.body, "");
}

TEST_F(WebFolderTest, ConditionalAndRangeRequests) {
  TestServer server(router(root_));
  Client c(server.port());
  auto full = c.request(testing::get("/assets/app.js"));
  const std::string modified = full.header("last-modified");
  // Without a date the conditional requests below would test nothing, so the test stops here.
  ASSERT_FALSE(modified.empty());
  // The file's own date sent back means "not changed since", hence 304. The date in 1970 is older
  // than the file: the next request gets the content, and the one after it fails its precondition
  // with 412.
  EXPECT_EQ(c.request(testing::get("/assets/app.js", "If-Modified-Since: " + modified + "\r\n")).status, 304);
  EXPECT_EQ(c.request(testing::get("/assets/app.js", "If-Modified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n")).status, 200);
  EXPECT_EQ(c.request(testing::get("/assets/app.js", "If-Unmodified-Since: Thu, 01 Jan 1970 00:00:01 GMT\r\n")).status, 412);

  struct RangeCase {
    const char* range;
    int status;
    // An answer of 206 names the bytes sent and the full size; 416 gives only the size, after an
    // asterisk. The suffix form "-2" means the last two bytes, 102398 and 102399. The range 26-51
    // covers 26 bytes and starts at a multiple of 26, so it is exactly one alphabet.
    const char* content_range;
    const char* body;  // null: the body is not checked
  } ranges[] = {
      {"bytes=26-51", 206, "bytes 26-51/102400", "abcdefghijklmnopqrstuvwxyz"},
      {"bytes=-2", 206, "bytes 102398-102399/102400", nullptr},
      {"bytes=0-1,5-6", 416, "bytes */102400", "Cannot serve multipart range requests"},
      {"bytes=200000-", 416, "bytes */102400", nullptr},
  };
  for (const auto& range : ranges) {
    const std::string header = std::string("Range: ") + range.range + "\r\n";
    auto r = c.request(testing::get("/assets/app.js", header));
    EXPECT_EQ(r.status, range.status) << range.range;
    EXPECT_EQ(r.header("content-range"), range.content_range) << range.range;
    if (range.body) {
      EXPECT_EQ(r.body, range.body) << range.range;
    }
  }
}

TEST_F(WebFolderTest, EmptyRootServesNothingAndMissingIndexGivesAnEmpty404) {
  // The current folder now does hold an index.html, so an empty root taken for the current folder
  // would answer 200 and be noticed.
  fs::current_path(root_);  // an empty root must not mean the current folder
  {
    TestServer server(router(""));
    Client c(server.port());
    auto r = c.request(testing::get("/index.html"));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.body, "");
  }
  // SetUp never creates this folder, so there is no index to send along with the 404.
  TestServer server(router(base_ / "missing"));
  Client c(server.port());
  auto r = c.request(testing::get("/"));
  EXPECT_EQ(r.status, 404);
  EXPECT_EQ(r.body, "");
  // The current folder belongs to the whole process, so it is moved out of root_ before TearDown
  // removes that. The checks above are EXPECTs, so a failed one does not skip this line.
  fs::current_path(fs::temp_directory_path());
}

TEST_F(WebFolderTest, EveryAnswerCarriesTheLayersHeaders) {
  TestServer server(router(root_));
  Client c(server.port());
  // One request for each way an answer can arise, since a layer placed too far inside would miss
  // those made by the router itself or by the web folder.
  const std::string requests[] = {
      testing::get("/api/health"),              // a route
      testing::get("/calendar"),                // fallback 404
      testing::get("/assets/app.js"),           // a file
      testing::with_body("PUT", "/api/health", ""),  // 405 of the router
      testing::with_body("POST", "/x", ""),     // 405 of the web folder
      testing::get("/assets"),                  // 307
  };
  for (const auto& request : requests) {
    auto r = c.request(request);
    EXPECT_EQ(r.header("x-content-type-options"), "nosniff") << request;
    EXPECT_EQ(r.header("referrer-policy"), "no-referrer") << request;
    EXPECT_EQ(r.header("x-frame-options"), "SAMEORIGIN") << request;
    EXPECT_EQ(r.header("content-security-policy"), server::content_security_policy()) << request;
    // header() alone would not show a policy that was added twice.
    EXPECT_EQ(r.count_header("content-security-policy"), 1u);
  }
  auto health = c.request(testing::get("/api/health"));
  EXPECT_EQ(health.body, R"({"ok":true,"version":"0.0.0"})");
  EXPECT_EQ(health.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(health.header("cache-control"), "no-store, must-revalidate");
  // Files with an extension such as .js get no such header, unlike the health answer above.
  EXPECT_FALSE(c.request(testing::get("/assets/app.js")).has_header("cache-control"));
}

TEST(Layers, ContentSecurityPolicyIsElevenDirectives) {
  const std::string& csp = server::content_security_policy();
  EXPECT_TRUE(csp.starts_with("default-src 'self' http: https: data: blob:; script-src 'self' "
                              "'unsafe-inline' 'unsafe-eval' https://webapi.amap.com https://*.amap.com; "
                              "style-src 'self' 'unsafe-inline' https://*.amap.com; "));
  EXPECT_TRUE(csp.ends_with("object-src 'none'; base-uri 'self'; frame-ancestors 'self'"));
  // Semicolons only separate the directives and none follows the last, so ten of them make eleven.
  EXPECT_EQ(std::count(csp.begin(), csp.end(), ';'), 10);
}

TEST(Layers, JsonCharsetOnlyCompletesPlainJsonTypes) {
  struct Case {
    const char* in;
    // The type is compared by its beginning and by case: "application/jsonx" is replaced as a
    // whole, while "Application/JSON" is left alone. A charset that is already there stays, even
    // latin1, and so does a value holding the byte 0x7f.
    const char* out;
  } cases[] = {
      {"application/json", "application/json; charset=utf-8"},
      {"application/json; charset=utf-8", "application/json; charset=utf-8"},
      {"application/json; charset=latin1", "application/json; charset=latin1"},
      {"application/jsonx", "application/json; charset=utf-8"},
      {"Application/JSON", "Application/JSON"},
      {"text/plain", "text/plain"},
      {"application/json\x7f", "application/json\x7f"},
  };
  for (const auto& c : cases) {
    Response r;
    r.headers.set("content-type", c.in);
    lib::json_charset(r);
    EXPECT_EQ(*r.headers.get("content-type"), c.out) << c.in;
  }
  // An answer without a content type must not be given one.
  Response none;
  lib::json_charset(none);
  EXPECT_FALSE(none.headers.has("content-type"));
}

TEST(Layers, NoStorePaths) {
  struct Case {
    const char* path;
    // What decides is a dot in the last segment: "/files.old/items" has its dot earlier and still
    // counts as a page. An ending of .html is the exception, in lower case only, so "/page.HTML"
    // is treated as a file. Being under /api does not matter for "/api/export.ics".
    bool no_store;
  } cases[] = {
      {"/", true},           {"/index.html", true},        {"/calendar", true},
      {"/api/tasks", true},  {"/api/tasks/", true},        {"/r/abc123", true},
      {"/files.old/items", true}, {"/assets/app.js", false}, {"/api/export.ics", false},
      {"/share/ics/x.ics", false}, {"/page.HTML", false},
  };
  for (const auto& c : cases) EXPECT_EQ(server::is_no_store_path(c.path), c.no_store) << c.path;
}

TEST(Layers, SecurityHeadersReplaceAHandlersOwnValues) {
  Response r;
  r.headers.add("x-frame-options", "DENY");
  // A second value for the same name: the layer has to replace both, not just the first.
  r.headers.add("x-frame-options", "ALLOW");
  r.headers.set("content-security-policy", "default-src *");
  lib::security_headers(r);
  EXPECT_EQ(r.headers.get_all("x-frame-options").size(), 1u);
  EXPECT_EQ(*r.headers.get("x-frame-options"), "SAMEORIGIN");
  EXPECT_EQ(*r.headers.get("content-security-policy"), server::content_security_policy());
}

}  // namespace
}  // namespace tamrisk::server
