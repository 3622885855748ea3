// Request bodies spooled to a file: the handler finds the bytes on disk, the
// limit holds for chunked bodies too, and no spool file outlives its request.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

#include "server/messages.h"

#include "store/blob.h"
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
    router.route(
        "POST", "/big",
        [](server::Request& request) {
          const auto& body = *request.spooled_body;
          // The flush may still be running, or not yet taken up by any
          // thread; either way this returns once it is through.
          const auto failed = body.wait_flushed();
          const std::string flushed = failed ? failed->text : "flushed";
          const bool same = file_bytes(body.path) == expected_big();
          return server::text_response(200, body.sha256 + " " + std::to_string(body.size) +
                                                (same ? " same " : " differs ") + flushed);
        },
        server::RouteFacts{.body_limit = 10'000'000, .spool_folder = spool});
  }

  // Larger than the spool's buffers, long enough to be flushed in stages and
  // to reach its handler only once flushed, and no two of its pieces alike.
  static const std::string& expected_big() {
    static const std::string bytes = [] {
      std::string out(9'000'001, '\0');
      uint32_t x = 12345;
      for (char& c : out) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
      return out;
    }();
    return bytes;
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
  // No piece at all: the file is flushed and handed over all the same.
  auto none = client.request(chunked("/big", {}));
  EXPECT_EQ(none.body, files::sha256_hex("") + " 0 differs flushed");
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

TEST_F(Spool, LargeBodiesArriveWholeWithTheHashOfTheirBytes) {
  TestServer server(router);
  const std::string& big = expected_big();
  const std::string expected = files::sha256_hex(big) + " 9000001 same flushed";
  std::vector<std::string> pieces;
  for (size_t at = 0; at < big.size(); at += 100'000) pieces.push_back(big.substr(at, 100'000));
  Client client(server.port());
  // A body of 9 MB spooled, flushed and hashed before its answer, another
  // arriving behind it: under a sanitizer on a loaded machine that takes
  // longer than a read's usual wait.
  client.set_read_wait(std::chrono::seconds(60));
  // Declared and chunked, back to back on one connection: the request after
  // each body is read as a request of its own.
  client.send(with_body("POST", "/big", big, "application/octet-stream") + chunked("/big", pieces) +
              with_body("POST", "/up/3", "tail", "text/plain"));
  EXPECT_EQ(client.read().body, expected);
  EXPECT_EQ(client.read().body, expected);
  EXPECT_EQ(client.read().body, "tail");
  EXPECT_EQ(files_in(spool), 0u);
}

// Where a spooled upload's bytes cannot go: a disk that fills after a few
// KiB, or a write the system refuses for another reason (a file size limit).
enum class Disk { Full, RefusesWrites };

// A user namespace of its own may mount a small file system; some machines
// (containers without the right) cannot make one, and the test says so.
bool can_mount_a_small_disk(const fs::path& at) {
  pid_t child = ::fork();
  if (child == 0) {
    const bool made = ::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 &&
                      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
                      ::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=64k") == 0;
    std::_Exit(made ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void write_proc(const char* file, const std::string& text) {
  std::ofstream(file) << text;
}

// In a process of its own (a death test re-executed from the start, so with
// one thread, as a new user namespace requires): sends an upload of 2 MB
// and ends with status 0 when the answer is `status` with {"error": text}
// and no spool file is left.
[[noreturn]] void upload_onto(Disk disk, server::Router& router, const fs::path& spool, int status,
                              std::string_view text) {
  fs::create_directories(spool);
  if (disk == Disk::Full) {
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) std::_Exit(2);
    write_proc("/proc/self/setgroups", "deny");
    write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", spool.c_str(), "tmpfs", 0, "size=256k") != 0)
      std::_Exit(3);
  } else {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{64 * 1024, 64 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  RawResponse answer;
  {
    TestServer server(router);
    Client client(server.port());
    answer = client.request(with_body("POST", "/big", std::string(2 << 20, 'u'), "application/octet-stream"));
  }
  const std::string expected = "{\"error\":\"" + std::string(text) + "\"}";
  const size_t left = files_in(spool);
  // The child's own temporary folder: no destructor runs past _Exit.
  if (disk == Disk::Full) ::umount2(spool.c_str(), MNT_DETACH);
  std::error_code ec;
  fs::remove_all(spool.parent_path(), ec);
  if (answer.status != status || answer.body != expected || left != 0) {
    std::fprintf(stderr, "answered %d %s, %zu spool files left\n", answer.status, answer.body.c_str(), left);
    std::_Exit(1);
  }
  std::_Exit(0);
}

TEST_F(Spool, AnUploadOntoAFullDiskIs507AndAFailedWriteSaysSoInChinese) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(upload_onto(Disk::RefusesWrites, router, spool, 500, messages::kUploadNotWritten),
              ::testing::ExitedWithCode(0), "");
  fs::create_directories(spool);
  if (!can_mount_a_small_disk(spool))
    GTEST_SKIP() << "this machine lets no user namespace mount a small file system";
  EXPECT_EXIT(upload_onto(Disk::Full, router, spool, 507, messages::kDiskFull),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace tamrisk::testing
