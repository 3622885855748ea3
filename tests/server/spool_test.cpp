// Request bodies spooled to a file: the handler finds the bytes on disk, the
// limit holds for chunked bodies too, and no spool file outlives its request.
#include <gtest/gtest.h>

#include "support/file_bytes.h"
#include "support/test_server.h"
#include "support/test_store.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

size_t files_in(const fs::path& folder) {
  std::error_code ec;
  if (!fs::exists(folder, ec)) return 0;
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

std::string chunked(const std::string& path, const std::vector<std::string>& chunks) {
  std::string r = "POST " + path + " HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& c : chunks) {
    char size[16];
    std::snprintf(size, sizeof size, "%zx", c.size());
    r += std::string(size) + "\r\n" + c + "\r\n";
  }
  return r + "0\r\n\r\n";
}

class Spool : public ::testing::Test {
 protected:
  Spool() {
    router.route(
        "POST", "/up/{id}",
        [this](server::Request& request) {
          std::string seen = request.spooled_body ? file_bytes(request.spooled_body->path) : "";
          in_memory = request.body;
          spooled_size = request.spooled_body ? request.spooled_body->size : 0;
          return server::text_response(200, seen);
        },
        server::RouteFacts{.body_limit = 16, .spool_folder = spool});
  }

  TempDir dir;
  fs::path spool = dir / "spool";
  server::Router router;
  std::string in_memory;
  uint64_t spooled_size = 0;
};

TEST_F(Spool, BodiesReachTheHandlerAsAFileThatIsGoneAfterwards) {
  TestServer server(router);
  Client client(server.port());
  auto plain = client.request(with_body("POST", "/up/1", "hello bytes", "application/octet-stream"));
  EXPECT_EQ(plain.status, 200);
  EXPECT_EQ(plain.body, "hello bytes");
  EXPECT_EQ(in_memory, "");
  EXPECT_EQ(spooled_size, 11u);
  auto pieces = client.request(chunked("/up/2", {"abc", "defgh"}));
  EXPECT_EQ(pieces.body, "abcdefgh");
  EXPECT_EQ(files_in(spool), 0u);
}

TEST_F(Spool, TheLimitHoldsForChunkedBodiesAndLeavesNoFile) {
  TestServer server(router);
  Client client(server.port());
  auto declared = client.request(with_body("POST", "/up/1", std::string(17, 'x'), "text/plain"));
  EXPECT_EQ(declared.status, 413);
  Client second(server.port());
  auto counted = second.request(chunked("/up/1", {std::string(10, 'x'), std::string(10, 'y')}));
  EXPECT_EQ(counted.status, 413);
  EXPECT_EQ(files_in(spool), 0u);
}

}  // namespace
}  // namespace tamrisk::testing
