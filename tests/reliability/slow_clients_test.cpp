// The real program under clients that hold on without finishing: a crowd of
// connections that each send half a request head, a crowd that each send
// most of a large body and stall, with and without a guarded route, and
// clients that hang up in the middle of a download. Through all of it a new
// client is answered at once, the server's memory stays bounded and is given
// back afterwards.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "desktop/process_support.h"
#include "support/loopback.h"
#include "support/test_server.h"

namespace tamrisk::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Opens as many files as the hard limit allows; answers that limit.
rlim_t raise_own_file_limit() {
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

// A "Max open files" figure of /proc/<pid>/limits: the soft one, or the hard.
std::string open_files_limit(pid_t pid, bool hard) {
  std::ifstream limits("/proc/" + std::to_string(pid) + "/limits");
  for (std::string line; std::getline(limits, line);) {
    if (!line.starts_with("Max open files")) continue;
    std::istringstream fields(line.substr(std::string("Max open files").size()));
    std::string soft, hard_value;
    fields >> soft >> hard_value;
    return hard ? hard_value : soft;
  }
  return {};
}

uint64_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// Non-blocking connections to the port; as many as connect within the time.
std::vector<int> open_connections(int port, size_t count) {
  std::vector<int> fds;
  const auto until = Clock::now() + std::chrono::seconds(20);
  for (size_t i = 0; i < count && Clock::now() < until; ++i) {
    int fd = connect_loopback(port);
    if (fd < 0) break;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    fds.push_back(fd);
  }
  return fds;
}

void close_all(std::vector<int>& fds) {
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// Sends `head` and then `body_bytes` of body on every connection, as far as
// the server takes them within the time; a connection the server closed
// counts as done.
void send_all(const std::vector<int>& fds, const std::string& head, size_t body_bytes,
              std::chrono::seconds within) {
  const std::string chunk(64 * 1024, 'b');
  std::vector<size_t> sent(fds.size(), 0);
  std::vector<bool> done(fds.size(), false);
  const size_t total = head.size() + body_bytes;
  const auto until = Clock::now() + within;
  size_t left = fds.size();
  while (left > 0 && Clock::now() < until) {
    std::vector<pollfd> wanted;
    std::vector<size_t> index;
    for (size_t i = 0; i < fds.size(); ++i)
      if (!done[i]) {
        wanted.push_back({fds[i], POLLOUT, 0});
        index.push_back(i);
      }
    if (::poll(wanted.data(), wanted.size(), 200) <= 0) continue;
    for (size_t k = 0; k < wanted.size(); ++k) {
      if (!wanted[k].revents) continue;
      const size_t i = index[k];
      while (sent[i] < total) {
        const char* from = sent[i] < head.size() ? head.data() + sent[i] : chunk.data();
        size_t n = sent[i] < head.size() ? head.size() - sent[i]
                                         : std::min(chunk.size(), total - sent[i]);
        ssize_t put = ::send(fds[i], from, n, MSG_NOSIGNAL);
        if (put <= 0) {
          if (put < 0 && errno == EAGAIN) break;
          sent[i] = total;  // closed by the server
          break;
        }
        sent[i] += static_cast<size_t>(put);
      }
      if (sent[i] >= total) {
        done[i] = true;
        --left;
      }
    }
  }
}

// GET /api/health on a new connection: its status, 0 when none came.
int health(int port, std::chrono::seconds wait = std::chrono::seconds(10)) {
  Client client(port);
  client.set_read_wait(wait);
  return client.request("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").status;
}

// The same, but only an answer within a second counts.
int health_within_a_second(int port) {
  const auto started = Clock::now();
  const int status = health(port);
  return Clock::now() - started > std::chrono::seconds(1) ? 0 : status;
}

// The text value of a top-level key of a flat JSON object.
std::string json_field(const std::string& json, const std::string& key) {
  const std::string marker = "\"" + key + "\":\"";
  const size_t at = json.find(marker);
  if (at == std::string::npos) return {};
  const size_t start = at + marker.size();
  return json.substr(start, json.find('"', start) - start);
}

class SlowClients : public ::testing::Test {
 protected:
  void SetUp() override {
    own_limit = raise_own_file_limit();
    if (own_limit < 2400) GTEST_SKIP() << "the hard limit on open files is " << own_limit;
    // The program starts with a soft limit below its hard one, as a login
    // session gives it, and must raise it itself.
    rlimit low{1024, own_limit};
    ::setrlimit(RLIMIT_NOFILE, &low);
    // The server's own figures of the memory it holds are debug lines.
    run.set_env("TAMRISK_LOG", "debug");
    run.start_and_wait();
    raise_own_file_limit();
    address = run.bound_address();
    ASSERT_FALSE(address.empty()) << run.log();
    port = std::stoi(address.substr(address.rfind(':') + 1));
  }

  void sign_up_owner() {
    auto made = http_json(address, "POST", "/api/auth/bootstrap",
                          R"({"email":"owner@x.cn","displayName":"Owner","password":"password1"})");
    ASSERT_EQ(made.status, 200) << made.body;
  }

  rlim_t own_limit = 0;
  process_test::ProgramRun run;
  std::string address;
  int port = 0;
};

TEST_F(SlowClients, HalfSentHeadsDoNotLockOutANewClient) {
  // Raised as the server starts serving, which may follow the start-up's
  // last log line by a moment.
  const auto until = Clock::now() + std::chrono::seconds(10);
  while (open_files_limit(run.pid(), false) != open_files_limit(run.pid(), true) && Clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(open_files_limit(run.pid(), false), open_files_limit(run.pid(), true));
  std::vector<int> stalled = open_connections(port, 1100);
  EXPECT_EQ(stalled.size(), 1100u);
  send_all(stalled, "GET /api/tasks HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Half: ", 0,
           std::chrono::seconds(10));
  EXPECT_EQ(health_within_a_second(port), 200);
  close_all(stalled);
}

// A client that hangs up while a large file is on its way (wrk does at the
// end of every run) must not take the server with it.
TEST_F(SlowClients, HangingUpDuringADownloadLeavesTheServerServing) {
  auto made = http_json(address, "POST", "/api/auth/bootstrap",
                        R"({"email":"owner@x.cn","displayName":"Owner","password":"password1"})");
  ASSERT_EQ(made.status, 200) << made.body;
  const std::string token = json_field(made.body, "token");
  auto task = http_json(address, "POST", "/api/tasks", R"({"title":"t","startAt":0,"endAt":1})", token);
  ASSERT_EQ(task.status, 200) << task.body;
  const std::string file(16 << 20, 'f');
  auto version = http_call(address, "POST", "/api/tasks/" + json_field(task.body, "id") + "/files?name=big",
                           file, {"Authorization: Bearer " + token});
  ASSERT_EQ(version.status, 200) << version.body;
  const std::string request = "GET /api/files/versions/" + json_field(version.body, "id") +
                              "/content HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " +
                              token + "\r\n\r\n";
  for (int i = 0; i < 5; ++i) {
    Client reader(port);
    ASSERT_TRUE(reader.send(request));
    reader.read_raw();  // the first bytes, then away with the rest unread
  }
  EXPECT_EQ(health(port), 200);
  EXPECT_EQ(run.stop(), 0);
}

// The bodies the server held in memory at most in each burst of them, as it
// logs once a burst is over (debug level).
std::vector<uint64_t> burst_peaks(const std::string& log) {
  static const std::string marker = "request bodies held at most ";
  std::vector<uint64_t> out;
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1))
    out.push_back(std::stoull(log.substr(at + marker.size())));
  return out;
}

// A sanitizer's allocator keeps shadow memory and freed blocks in
// quarantine, so the process's resident size says nothing of the program's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr const char* kResidentSizeUnfit =
    "the resident-size bounds hold for the normal allocator only: a sanitizer's shadow memory and "
    "quarantine count in it";
#else
constexpr const char* kResidentSizeUnfit = nullptr;
#endif

// The health answer queued behind 1.7 GB of stalled bodies, and the log line
// at the burst's end, come when the server has worked through them: seconds
// on a quiet machine, minutes on a loaded one or under the thread sanitizer.
// The test waits for them; what it asserts stays the same.
constexpr std::chrono::seconds kBehindTheBodies{180};

// 1.9 MB of a 2 MB body on 900 connections at once, to a guarded route and
// to a route open without a session. What the server holds of the bodies
// stays within its budget for them; the process's resident size stays
// bounded and goes back down afterwards.
TEST_F(SlowClients, StalledBodiesLeaveMemoryBounded) {
  sign_up_owner();
  const uint64_t limit = 200ull << 20;
  const uint64_t body_budget = 64ull << 20;  // the server's default for bodies in memory
  if (kResidentSizeUnfit) std::printf("slow clients: not checked: %s\n", kResidentSizeUnfit);
  for (const char* path : {"/api/tasks", "/api/auth/login"}) {
    std::vector<int> stalled = open_connections(port, 900);
    ASSERT_EQ(stalled.size(), 900u);
    send_all(stalled,
             std::string("POST ") + path +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                 "Content-Length: 2000000\r\n\r\n",
             1'900'000, std::chrono::seconds(30));
    const uint64_t resident = resident_bytes(run.pid());
    std::printf("slow clients: %llu MB resident with 900 stalled bodies on %s\n",
                static_cast<unsigned long long>(resident >> 20), path);
    if (!kResidentSizeUnfit) {
      EXPECT_LT(resident, limit) << path;
    }
    EXPECT_EQ(health(port, kBehindTheBodies), 200) << path;
    close_all(stalled);
  }
  // The open route took bodies into memory, in bursts the server saw end.
  std::vector<uint64_t> peaks;
  const auto logged = Clock::now() + std::max(std::chrono::seconds(30), kBehindTheBodies);
  while ((peaks = burst_peaks(run.log())).empty() && Clock::now() < logged)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_FALSE(peaks.empty()) << "no burst of bodies held in memory ended";
  for (uint64_t peak : peaks) {
    std::printf("slow clients: %llu MB of bodies held at most in one burst\n",
                static_cast<unsigned long long>(peak >> 20));
    EXPECT_LE(peak, body_budget);
  }
  // Once they are gone the memory goes back to the system.
  if (!kResidentSizeUnfit) {
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (resident_bytes(run.pid()) > (50ull << 20) && Clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::printf("slow clients: %llu MB resident once they are gone\n",
                static_cast<unsigned long long>(resident_bytes(run.pid()) >> 20));
    EXPECT_LT(resident_bytes(run.pid()), 50ull << 20);
  }
  EXPECT_EQ(health(port), 200);
}

}  // namespace
}  // namespace tamrisk::testing
