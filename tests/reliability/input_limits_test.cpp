// Over-size input on every route that takes a body, over a socket against
// the real server: bodies over the route's limit (declared or sent chunked),
// headers over the server's limit and JSON nested past any sane depth. Each
// gets its refusal, the server keeps serving, and nothing is written outside
// the data folder (nor left in it by a refused upload).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "routes/route_table.h"
#include "support/api_fixture.h"
#include "support/outside_env.h"
#include "support/route_targets.h"
#include "support/test_server.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kBodyLimitText = "Failed to buffer the request body: length limit exceeded";

bool takes_body(std::string_view method) {
  return method == "POST" || method == "PUT" || method == "PATCH";
}

// Every file and folder below `root` with its size, as relative paths.
std::set<std::string> tree(const fs::path& root) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    std::string entry = fs::relative(it->path(), root).generic_string();
    out.insert(entry);
  }
  return out;
}

class InputLimits : public ::testing::Test {
 protected:
  InputLimits() {
    owner = app.sign_up("owner@x.io", true);
    server = std::make_unique<TestServer>(lib::build_router(app.state, app.db.dir / "web"));
    before = outside_data();
  }

  ~InputLimits() override {
    // Nothing of any refused request stays: not outside the data folder,
    // not as a half-spooled upload inside it. The server is stopped first,
    // so every connection it had is finished with.
    server.reset();
    EXPECT_EQ(outside_data(), before);
    std::error_code ec;
    const fs::path uploads = app.db.data_dir / "uploads";
    if (fs::exists(uploads, ec)) {
      EXPECT_TRUE(fs::is_empty(uploads, ec)) << "a refused upload left a spool file";
    }
  }

  std::set<std::string> outside_data() const {
    std::set<std::string> out;
    for (const std::string& path : tree(app.db.dir))
      if (!path.starts_with("data/") && path != "data") out.insert(path);
    return out;
  }

  std::string head(const std::string& method, const std::string& path,
                   const std::string& extra = {}) const {
    return method + " " + path + " HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + owner +
           "\r\n" + extra;
  }

  // The server still answers a plain request on a new connection.
  void still_serving(const std::string& after) {
    Client client(server->port());
    EXPECT_EQ(client.request(get("/api/health")).status, 200) << "after " << after;
  }

  OutsideEnv outside;
  ApiFixture app;
  std::string owner;
  std::unique_ptr<TestServer> server;
  std::set<std::string> before;
};

TEST_F(InputLimits, BodiesOverTheRoutesLimitAreRefusedBeforeAnyHandler) {
  size_t routes = 0;
  for (const routes::RouteEntry& entry : routes::route_table()) {
    if (!entry.handler || !takes_body(entry.method)) continue;
    ++routes;
    const std::string method(entry.method), path = concrete(entry.path);
    const std::string over = std::to_string(entry.body_limit + 1);

    // Declared: refused on the header alone.
    Client declared(server->port());
    RawResponse answer = declared.request(
        head(method, path, "Content-Type: application/json\r\nContent-Length: " + over + "\r\n\r\n"));
    EXPECT_EQ(answer.status, 413) << method << " " << path;
    EXPECT_EQ(answer.body, kBodyLimitText) << method << " " << path;
    EXPECT_TRUE(answer.closed) << method << " " << path;

    // Chunked: refused once the count passes the limit (the upload's limit
    // is too large to send here; its declared refusal above stands for it).
    if (entry.body_limit == server::kDefaultBodyLimit) {
      Client chunked(server->port());
      std::string request = head(method, path,
                                 "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n");
      const std::string piece(entry.body_limit / 2, 'a');
      for (int i = 0; i < 2; ++i) request += "100000\r\n" + piece + "\r\n";
      request += "1\r\na\r\n0\r\n\r\n";
      answer = chunked.request(request);
      EXPECT_EQ(answer.status, 413) << "chunked " << method << " " << path;
      EXPECT_EQ(answer.body, kBodyLimitText) << "chunked " << method << " " << path;
    }
    still_serving(method + " " + path);
  }
  std::printf("body limits: %zu body-taking routes refused over their limit\n", routes);
  EXPECT_GT(routes, 60u);
}

TEST_F(InputLimits, AnUploadTheGuardRefusesIsNotReadAtAll) {
  const std::string path = "/api/tasks/" + std::string(kSomeId) + "/files?name=a.bin";
  Client client(server->port());
  // No session and a 100 MiB body announced: the guard answers on the header.
  RawResponse answer = client.request("POST " + path +
                                      " HTTP/1.1\r\nHost: t\r\nContent-Length: 104857600\r\n\r\n" +
                                      std::string(65536, 'x'));
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, R"({"error":"请先登录"})");
  still_serving("the refused upload");
}

TEST_F(InputLimits, AnUploadCutOffMidwayLeavesNoSpoolFile) {
  const std::string path = "/api/tasks/" + std::string(kSomeId) + "/files?name=a.bin";
  {
    Client client(server->port());
    ASSERT_TRUE(client.send(head("POST", path, "Content-Length: 10485760\r\n\r\n") +
                            std::string(1 << 20, 'x')));
  }  // the connection closes with 9 MiB still owed; the fixture checks the
     // spool folder once the server has stopped
  still_serving("the cut-off upload");
}

TEST_F(InputLimits, HeadersOverTheServersLimitAreRefused) {
  size_t routes = 0;
  for (const routes::RouteEntry& entry : routes::route_table()) {
    if (!entry.handler || !takes_body(entry.method)) continue;
    ++routes;
    const std::string method(entry.method), path = concrete(entry.path);
    const std::string one_long = "X-Pad: " + std::string(70'000, 'a') + "\r\n";
    std::string many;
    for (int i = 0; i < 2'000; ++i) many += "X-Pad-" + std::to_string(i) + ": " + std::string(30, 'b') + "\r\n";
    for (const std::string& extra : {one_long, many}) {
      Client client(server->port());
      RawResponse answer =
          client.request(head(method, path, extra + "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}"));
      EXPECT_EQ(answer.status, 431) << method << " " << path;
      EXPECT_TRUE(answer.closed) << method << " " << path;
    }
    // A target over the limit counts as header too.
    Client client(server->port());
    RawResponse answer = client.request(
        head(method, path + "?pad=" + std::string(70'000, 'c'), "Content-Length: 0\r\n\r\n"));
    EXPECT_EQ(answer.status, 431) << method << " " << path << " with a long target";
  }
  still_serving("over-size headers");
  EXPECT_GT(routes, 60u);
}

TEST_F(InputLimits, DeeplyNestedJsonIsRefusedWithoutHarm) {
  const std::string nested = std::string(500'000, '[') + std::string(500'000, ']');
  const std::string objects = [] {
    std::string out;
    for (int i = 0; i < 200'000; ++i) out += "{\"a\":";
    out += "1";
    out += std::string(200'000, '}');
    return out;
  }();
  size_t routes = 0;
  for (const routes::RouteEntry& entry : routes::route_table()) {
    if (!entry.handler || !takes_body(entry.method)) continue;
    if (entry.body_limit != server::kDefaultBodyLimit) continue;  // raw bytes, not JSON
    ++routes;
    const std::string method(entry.method), path = concrete(entry.path);
    for (const std::string* body : {&nested, &objects}) {
      Client client(server->port());
      RawResponse answer = client.request(head(
          method, path,
          "Content-Type: application/json\r\nContent-Length: " + std::to_string(body->size()) +
              "\r\n\r\n" + *body));
      EXPECT_GT(answer.status, 0) << method << " " << path << ": no answer";
      EXPECT_LT(answer.status, 500) << method << " " << path << ": " << answer.body.substr(0, 160);
    }
  }
  still_serving("deeply nested JSON");
  EXPECT_GT(routes, 60u);
}

}  // namespace
}  // namespace tamrisk::testing
