// The port search: bind a listening TCP socket to the listen address, moving
// on to the next port when it is taken, 12 tries in all (the port and the
// eleven after it, capped at 65535). Each try uses a fresh socket with
// SO_REUSEADDR (so a port in TIME_WAIT binds) and never SO_REUSEPORT, which
// would let a taken port bind and defeat the search.
#pragma once

#include <spdlog/logger.h>

#include <cstdint>
#include <vector>

#include "desktop/listen_address.h"
#include "store/store_error.h"

namespace tamrisk::main {

inline constexpr int port_attempts = 12;

// Owns a file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_ = -1;
};

struct BoundListener {
  UniqueFd socket;
  // As the socket reports it (getsockname), so port 0 shows the port given.
  SocketAddress address;
};

std::vector<uint16_t> candidate_ports(uint16_t first);

// Binds and listens on one address; the error text is the system's.
std::expected<UniqueFd, std::string> bind_listener(const SocketAddress& address);

// Logs each failed try at debug level and a successful later try at warn.
store::Result<BoundListener> bind_with_search(const SocketAddress& listen, spdlog::logger& log);

}  // namespace tamrisk::main
