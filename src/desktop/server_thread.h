// The local server's thread and the main thread's wait for it. The thread
// parses the listen address, runs the port search, reports exactly once over
// the start-up channel (a promise; a thread that dies unreported breaks it)
// and then serves on the bound socket until serving ends. The main thread
// waits at most 10 s for that report, then polls the bound port until it
// accepts a connection (10 s budget, 200 ms per try, 120 ms between tries).
#pragma once

#include <spdlog/logger.h>

#include <chrono>
#include <functional>
#include <future>
#include <string>

#include "desktop/listen_address.h"
#include "desktop/port_search.h"
#include "store/store_error.h"

namespace tamrisk::main {

using StartupReport = store::Result<SocketAddress>;

// Serves the router on the listening socket until serving ends; an error is
// the server's failure.
using Serve = std::function<store::Status(UniqueFd listening)>;

void server_thread(std::promise<StartupReport> report, std::string listen, Serve serve, spdlog::logger& log);

// Starts server_thread on a thread of its own (never joined) and gives the
// receiving end of its report.
std::future<StartupReport> start_server_thread(std::string listen, Serve serve, spdlog::logger& log);

// The report, or "等服务线程绑端口超时" when none comes within the limit or the
// thread ended without one.
StartupReport await_report(std::future<StartupReport>& report, std::chrono::milliseconds limit);

class WaitClock {
 public:
  virtual ~WaitClock() = default;
  virtual std::chrono::steady_clock::time_point now() = 0;
  virtual void sleep(std::chrono::milliseconds duration) = 0;
};

class SystemWaitClock final : public WaitClock {
 public:
  std::chrono::steady_clock::time_point now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::milliseconds duration) override;
};

// One connection attempt with a time-out; closed again at once.
bool probe_port(const SocketAddress& address, std::chrono::milliseconds timeout);

// Polls until the port answers or the budget is spent; logs either outcome.
// Answers whether the port answered.
bool wait_for_port(const SocketAddress& address, WaitClock& clock, spdlog::logger& log);

}  // namespace tamrisk::main
