/*
 * Exercises finding a free port, handing the bound socket to a server thread and waiting until a
 * port answers. These tests use real sockets: held ports push the search forward, and a bound
 * result keeps its port answering for as long as it stays in scope. Only the waiting tests replace
 * time, with a clock that moves when it is told to sleep. Log lines and error texts are compared
 * as well, since they show which path was taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/port_search.h"
#include "desktop/server_thread.h"
#include "held_ports.h"
#include "startup_test_support.h"

using namespace tamrisk::main;
using namespace startup_test;

namespace {

// Sleeping only moves the stored time forward, so a wait of ten seconds ends at once and the
// number of sleeps can be checked exactly.
class FakeClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return current; }
  void sleep(std::chrono::milliseconds duration) override {
    current += duration;
    ++sleeps;
  }
  std::chrono::steady_clock::time_point current{};
  int sleeps = 0;
};

}  // namespace

TEST(PortSearch, CandidatesAreTwelveConsecutivePortsCappedAt65535) {
  auto ports = candidate_ports(8787);
  ASSERT_EQ(ports.size(), 12u);
  EXPECT_EQ(ports.front(), 8787);
  EXPECT_EQ(ports.back(), 8798);
  // 65530 + 11 would be 65541, which does not fit in 16 bits. The list keeps its twelve entries by
  // repeating 65535 instead of wrapping round to low ports.
  EXPECT_EQ(candidate_ports(65530), (std::vector<uint16_t>{65530, 65531, 65532, 65533, 65534, 65535, 65535, 65535,
                                                           65535, 65535, 65535, 65535}));
}

TEST(PortSearch, MovesPastHeldPortsAndSaysSo) {
  auto held = hold_consecutive_ports(3);
  ASSERT_EQ(held.size(), 3u);
  // Free the third so the search lands there.
  auto target = held[2].address;
  // The address is copied out first because this destroys the element it came from.
  held.pop_back();
  CapturedLog log;
  auto bound = bind_with_search(held[0].address, *log);
  ASSERT_TRUE(bound) << bound.error().full_text();
  EXPECT_EQ(bound->address.port(), target.port());
  auto text = log.text();
  EXPECT_NE(text.find("debug 绑定 " + held[0].address.to_string() + " 失败："), std::string::npos) << text;
  EXPECT_NE(text.find("debug 绑定 " + held[1].address.to_string() + " 失败："), std::string::npos) << text;
  EXPECT_NE(text.find("warning " + held[0].address.to_string() + " 被占用，改用 **" + target.to_string() +
                      "**（不连别人的服务）"),
            std::string::npos)
      << text;
}

TEST(PortSearch, GivesUpAfterTwelveTakenPorts) {
  auto held = hold_consecutive_ports(12);
  ASSERT_EQ(held.size(), 12u);
  CapturedLog log;
  auto bound = bind_with_search(held[0].address, *log);
  ASSERT_FALSE(bound);
  EXPECT_TRUE(bound.error().full_text().starts_with("从 " + std::to_string(held[0].address.port()) +
                                                    " 起连着试了 12 个端口都绑不上："))
      << bound.error().full_text();
  auto text = log.text();
  size_t debug_lines = 0;
  // Stepping one past each match lets the next find go on. One debug line is expected for each
  // port tried.
  for (size_t at = 0; (at = text.find("debug 绑定 ", at)) != std::string::npos; ++at) ++debug_lines;
  EXPECT_EQ(debug_lines, 12u);
}

TEST(PortSearch, PortZeroReportsThePortTheSystemChose) {
  CapturedLog log;
  auto bound = bind_with_search(*parse_socket_address("127.0.0.1:0"), *log);
  ASSERT_TRUE(bound);
  EXPECT_NE(bound->address.port(), 0);
  EXPECT_TRUE(probe_port(bound->address, std::chrono::milliseconds(200)));
  EXPECT_EQ(log.text(), "");
}

TEST(ServerThread, ReportsTheBoundAddressThenServes) {
  CapturedLog log;
  std::atomic<bool> served{false};
  auto report = start_server_thread("127.0.0.1:0", [&](UniqueFd fd) -> tamrisk::store::Status {
    served = fd.get() >= 0;
    return std::unexpected(tamrisk::store::StoreError::message("accept failed"));
  }, *log);
  auto address = await_report(report, std::chrono::seconds(10));
  ASSERT_TRUE(address) << address.error().full_text();
  EXPECT_NE(address->port(), 0);
  // The address is reported before the serving callback has finished, so the log line may come
  // later: this polls for at most 500 × 10 ms = 5 s. The flag is set before the callback returns
  // its error, so it is readable once that error is logged.
  for (int i = 0; i < 500 && log.text().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(served);
  EXPECT_NE(log.text().find("error 内置服务异常退出：服务异常退出: accept failed"), std::string::npos) << log.text();
}

TEST(ServerThread, ReportsErrorsOfTheListenAddress) {
  CapturedLog log;
  for (const char* listen : {"", "localhost:8787"}) {
    auto report = start_server_thread(listen, [](UniqueFd) -> tamrisk::store::Status { return {}; }, *log);
    auto result = await_report(report, std::chrono::seconds(10));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().full_text(), "监听地址写错了: invalid socket address syntax");
  }
}

TEST(ServerThread, AThreadEndingUnreportedIsATimeoutAtOnce) {
  std::promise<StartupReport> promise;
  auto future = promise.get_future();
  { auto dropped = std::move(promise); }
  // Destroying an unfulfilled promise makes its future ready with a broken-promise error, so the
  // 100 s limit is not waited out. The caller gets the same text as for a real timeout.
  auto result = await_report(future, std::chrono::seconds(100));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(), "等服务线程绑端口超时");
}

TEST(WaitForPort, ReturnsAtTheFirstAnswer) {
  CapturedLog log;
  auto bound = bind_with_search(*parse_socket_address("127.0.0.1:0"), *log);
  ASSERT_TRUE(bound);
  FakeClock clock;
  EXPECT_TRUE(wait_for_port(bound->address, clock, *log));
  // No sleep at all means the port is probed before the first pause.
  EXPECT_EQ(clock.sleeps, 0);
  EXPECT_NE(log.text().find("info 中心服务就绪 → http://" + bound->address.to_string()), std::string::npos);
}

TEST(WaitForPort, GivesUpAfterItsBudgetWithAWarning) {
  CapturedLog log;
  SocketAddress closed;
  {
    // The inner scope ends the binding, which leaves an address where nothing is listening any
    // more.
    auto bound = bind_with_search(*parse_socket_address("127.0.0.1:0"), *log);
    ASSERT_TRUE(bound);
    closed = bound->address;
  }
  FakeClock clock;
  EXPECT_FALSE(wait_for_port(closed, clock, *log));
  // After 83 sleeps 9,960 ms have passed, still under the budget; the 84th brings it to 10,080 ms
  // and ends the wait.
  EXPECT_EQ(clock.sleeps, 84);  // ceil(10 s / 120 ms)
  EXPECT_NE(log.text().find("warning 等了 10s 还没连上 " + closed.to_string() + " —— 窗口可能显示连接错误"),
            std::string::npos)
      << log.text();
}
