/*
 * Finds a port to listen on and returns the bound socket with its address. bind_with_search goes
 * through candidate_ports in order and calls bind_listener for each; the first success ends the
 * search, and a failure of whatever cause moves on. A UniqueFd holds each socket, so a failed try
 * closes its own.
 */
#include "desktop/port_search.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tamrisk::main {
namespace {

std::string os_error(int code) { return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")"; }

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this test a self-move would close the descriptor and keep its number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

// The sum is an int, so it cannot wrap: from 65530 the list reaches 65535 and repeats it up to 12
// entries.
std::vector<uint16_t> candidate_ports(uint16_t first) {
  std::vector<uint16_t> ports;
  for (int n = 0; n < port_attempts; ++n) ports.push_back(static_cast<uint16_t>(std::min(int{first} + n, 65535)));
  return ports;
}

std::expected<UniqueFd, std::string> bind_listener(const SocketAddress& address) {
  UniqueFd fd(::socket(address.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The error text is built before fd closes on return, as the close could change errno.
  if (fd.get() < 0) return std::unexpected(os_error(errno));
  int on = 1;
  if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) return std::unexpected(os_error(errno));
  if (::bind(fd.get(), address.raw(), address.raw_length()) != 0) return std::unexpected(os_error(errno));
  if (::listen(fd.get(), 1024) != 0) return std::unexpected(os_error(errno));
  return fd;
}

store::Result<BoundListener> bind_with_search(const SocketAddress& listen, spdlog::logger& log) {
  std::string last_error;
  int attempt = 0;
  for (uint16_t port : candidate_ports(listen.port())) {
    SocketAddress candidate = listen.with_port(port);
    auto bound = bind_listener(candidate);
    if (!bound) {
      log.debug("绑定 {} 失败：{}", candidate.to_string(), bound.error());
      last_error = bound.error();
      ++attempt;
      continue;
    }
    sockaddr_storage actual{};
    // Goes in as the buffer's size and comes back as the address's. If the call fails, the
    // candidate's address stands.
    socklen_t length = sizeof actual;
    SocketAddress address = candidate;
    if (::getsockname(bound->get(), reinterpret_cast<sockaddr*>(&actual), &length) == 0)
      address = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&actual), length);
    if (attempt > 0)
      log.warn("{} 被占用，改用 **{}**（不连别人的服务）", listen.to_string(), address.to_string());
    return BoundListener{std::move(*bound), address};
  }
  return std::unexpected(store::StoreError::message("从 " + std::to_string(listen.port()) + " 起连着试了 " +
                                                    std::to_string(port_attempts) + " 个端口都绑不上：" + last_error));
}

}  // namespace tamrisk::main
