/*
 * Runs a blocking serve callback on a detached thread and passes the bound address back through a
 * promise. A bad listen address or a failed bind travels the same way as an error, so the starter
 * handles one result type. Once the address is reported, a serving error can only be logged. The
 * starter takes the report first, since it carries the address the connection probes need.
 */
#include "desktop/server_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace tamrisk::main {
namespace {

constexpr auto wait_budget = std::chrono::seconds(10);
constexpr auto probe_timeout = std::chrono::milliseconds(200);
constexpr auto probe_pause = std::chrono::milliseconds(120);

}  // namespace

void server_thread(std::promise<StartupReport> report, std::string listen, Serve serve, spdlog::logger& log) {
  auto address = parse_socket_address(listen);
  if (!address) {
    report.set_value(std::unexpected(store::StoreError::message(address.error()).context("监听地址写错了")));
    return;
  }
  auto bound = bind_with_search(*address, log);
  if (!bound) {
    report.set_value(std::unexpected(std::move(bound.error())));
    return;
  }
  // Must come before serve, which blocks until serving ends; reporting afterwards would leave the
  // starter to time out.
  report.set_value(bound->address);
  auto served = serve(std::move(bound->socket));
  if (!served) {
    auto error = std::move(served.error()).context("服务异常退出");
    log.error("内置服务异常退出：{}", error.full_text());
  }
}

std::future<StartupReport> start_server_thread(std::string listen, Serve serve, spdlog::logger& log) {
  std::promise<StartupReport> report;
  auto future = report.get_future();
  // std::thread copies its arguments, so the logger goes by std::ref and has to outlive this
  // detached thread.
  std::thread(server_thread, std::move(report), std::move(listen), std::move(serve), std::ref(log)).detach();
  return future;
}

StartupReport await_report(std::future<StartupReport>& report, std::chrono::milliseconds limit) {
  auto timeout = std::unexpected(store::StoreError::message("等服务线程绑端口超时"));
  if (report.wait_for(limit) != std::future_status::ready) return timeout;
  try {
    // get() empties the future, so a delivered report can be taken only once.
    return report.get();
  } catch (const std::future_error&) {
    // The thread ended without reporting (the promise was broken).
    return timeout;
  }
}

void SystemWaitClock::sleep(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

bool probe_port(const SocketAddress& address, std::chrono::milliseconds timeout) {
  UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return false;
  if (::connect(fd.get(), address.raw(), address.raw_length()) == 0) return true;
  if (errno != EINPROGRESS) return false;
  pollfd poll_fd{fd.get(), POLLOUT, 0};
  if (::poll(&poll_fd, 1, static_cast<int>(timeout.count())) != 1) return false;
  int error = 0;
  socklen_t length = sizeof error;
  // Writable only means the attempt has ended: SO_ERROR is 0 when connected and, for example,
  // ECONNREFUSED when nothing listens.
  return ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
}

bool wait_for_port(const SocketAddress& address, WaitClock& clock, spdlog::logger& log) {
  auto start = clock.now();
  // The budget is checked only before a try, so one begun at 9.9 s still runs to its end.
  while (clock.now() - start < wait_budget) {
    if (probe_port(address, probe_timeout)) {
      log.info("中心服务就绪 → http://{}", address.to_string());
      return true;
    }
    clock.sleep(probe_pause);
  }
  log.warn("等了 10s 还没连上 {} —— 窗口可能显示连接错误", address.to_string());
  return false;
}

}  // namespace tamrisk::main
