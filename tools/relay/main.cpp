// tamrisk_relay: runs the sync relay for a team.
//
//   tamrisk_relay [--listen HOST:PORT] [--max-entry-mb N] [--max-group-mb N]
//
// Listens on 127.0.0.1:8787 unless told otherwise. Installations accept a
// plain-http relay only on their own machine; for a team, put the relay
// behind an https front (a reverse proxy with a certificate) and give the
// https address in the sync code.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "relay_service.h"
#include "server/http_server.h"

namespace {

int listen_on(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  bool ok = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
  ::freeaddrinfo(found);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  std::string listen = "127.0.0.1:8787";
  tamrisk::relay_service::RelayOptions options;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view flag = argv[i];
    if (flag == "--listen") {
      listen = argv[i + 1];
    } else if (flag == "--max-entry-mb") {
      options.max_entry_bytes = std::strtoull(argv[i + 1], nullptr, 10) * 1024 * 1024;
    } else if (flag == "--max-group-mb") {
      options.max_group_bytes = std::strtoull(argv[i + 1], nullptr, 10) * 1024 * 1024;
    } else {
      std::fprintf(stderr, "unknown option %s\n", argv[i]);
      return 2;
    }
  }
  int fd = listen_on(listen);
  if (fd < 0) {
    std::fprintf(stderr, "cannot listen on %s\n", listen.c_str());
    return 1;
  }
  auto relay = std::make_shared<tamrisk::relay_service::Relay>(options);
  tamrisk::server::HttpServer server(relay->router());
  std::fprintf(stderr, "relay listening on %s\n", listen.c_str());
  auto served = server.serve(fd);
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().c_str());
    return 1;
  }
  return 0;
}
