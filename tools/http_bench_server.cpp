// A headless server for the load benchmark: the real router and layers over a
// web folder, without a store or a window. Prints "ready" once listening.
//   http_bench_server <web folder> <port>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <spdlog/spdlog.h>

#include "server/http_server.h"
#include "routes/route_table.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s <web folder> <port>\n", argv[0]);
    return 2;
  }
  spdlog::set_level(spdlog::level::warn);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1024) != 0) {
    std::perror("bind");
    return 1;
  }
  tamrisk::server::HttpServer server(tamrisk::lib::build_router(tamrisk::server::AppState{}, argv[1]));
  std::puts("ready");
  std::fflush(stdout);
  auto served = server.serve(fd);
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().c_str());
    return 1;
  }
  return 0;
}
