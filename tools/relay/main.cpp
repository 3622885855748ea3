// tamrisk_relay: runs the sync relay for a team. See kHelp for the options.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "relay_service.h"
#include "server/http_server.h"

namespace {

// A plain raw string, printed to stdout for --help and to stderr after a bad command line. The
// defaults it quotes are not computed from the code: the listen address repeats the one in
// Options, so a changed default has to be changed here too.
constexpr const char* kHelp = R"(usage: tamrisk_relay [options]

Keeps the sealed change packs of sync groups for their devices. The relay
holds no group key and cannot read a pack. It stores a PUT only when its
body is the device's own signed envelope: its deviceId is the path's device
and its key's, and its signature verifies over the sealed bytes under that
key; anything else is answered 400 and the device's entry stays as it was.
Whoever can reach the relay can still make groups, so its store is bounded
by the caps below.

  --listen HOST:PORT   address to listen on (default 127.0.0.1:8787; port 0
                       picks a free one)
  --data DIR           folder of the SQLite store relay.db, and of its
                       folder packs for packs of 1 MiB and more (default
                       $XDG_DATA_HOME/tamrisk-relay, else
                       ~/.local/share/tamrisk-relay)
  --store URL          keep the packs in PostgreSQL instead, for instance
                       postgresql://relay@db.example/relay; several relay
                       processes may share one database. The tables are made
                       on first start.
  --max-entry-mb N     largest pack accepted, in MiB (default 64); a larger
                       PUT is answered 413 before its body is read
  --max-group-mb N     most a group may hold, in MiB (default 512); a PUT
                       past it is answered 413
  --max-groups N       most groups the relay keeps (default 1000); a PUT that
                       would make one more is answered 507
  --new-groups-per-hour N
                       most new groups one client address may make in an
                       hour (default 10); a PUT that would make one more is
                       answered 429. Groups that exist are not limited.
  --trusted-front ADDR[,ADDR...]
                       addresses of the https front (for instance 127.0.0.1):
                       requests from them count under the client address
                       that their X-Forwarded-For header ends with, as the
                       front appends it. Without it every client behind the
                       front shares the front's allowance.
  --expire-days N      drop a group nobody wrote or read for N days
                       (default 90); a group whose devices keep writing or
                       reading is kept
  --help               this text

Installations accept a plain-http relay only on their own machine. For a
team, put the relay behind an https front (a reverse proxy with a
certificate) and give the https address in the sync code. On a relay open
to the internet, limit it further with the front's own access rules: allow
only the team's networks to reach it (an allow-list of addresses), limit the
rate of PUTs per client, and give the front the request size the relay's
--max-entry-mb allows. The installations send no credentials, so an access
rule can go by address and rate only, not by user.
)";

// What the command line sets, with the values that hold when a flag is absent. An empty store
// selects SQLite in open_store, and an empty data folder is filled in at the end of read_options,
// so main gets a usable folder either way.
struct Options {
  std::string listen = "127.0.0.1:8787";
  std::string data;
  std::string store;
  tamrisk::relay_service::RelayLimits limits;
  std::vector<std::string> trusted_fronts;
};

// Splits at commas and drops empty pieces, so "a,,b," gives a and b, while "," gives an empty
// list, which read_options refuses. The pieces are kept exactly as written, because
// Relay::client_of compares them with the peer address for equality.
std::vector<std::string> addresses_of(std::string_view list) {
  std::vector<std::string> out;
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Without a comma the length is npos, and substr then takes all that is left.
    if (std::string_view one = list.substr(0, comma); !one.empty()) out.emplace_back(one);
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

std::string default_data_folder() {
  // A variable that is set but empty counts as unset; otherwise the folder would land at the root
  // of the file system.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
    return std::string(xdg) + "/tamrisk-relay";
  const char* home = std::getenv("HOME");
  // Without a usable HOME the folder is made relative to the working directory.
  return std::string(home && *home ? home : ".") + "/.local/share/tamrisk-relay";
}

// Strict decimal reading: signs, spaces, units and empty text all give none, where the usual C
// functions would accept some of them or stop halfway without an error.
std::optional<uint64_t> count_of(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    // Tested before the multiplication, so that value * 10 + 9 still fits. The largest value that
    // may take another digit is 1844674407370955160, and anything that would wrap round is refused
    // instead.
    if (c < '0' || c > '9' || value > (UINT64_MAX - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

// Reads the command line; the error is the line to print before the help.
std::expected<Options, std::string> read_options(int argc, char** argv, bool& help) {
  Options options;
  constexpr uint64_t kMiB = 1024 * 1024;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    // Looked at before a value is asked for, since these are the only flags that take none. Flags
    // before it have been checked by then, so an earlier bad one is reported instead of the help.
    if (flag == "--help" || flag == "-h") {
      help = true;
      return options;
    }
    // Everything else comes in pairs, so an unknown flag at the very end is reported as missing
    // its value, not as unknown.
    if (i + 1 >= argc) return std::unexpected("missing value for " + std::string(flag));
    const std::string_view value = argv[++i];
    // Reads the value, refuses zero and stores it multiplied by scale. The division keeps the
    // product in range: with kMiB, 64 becomes 67108864 and the largest accepted number is
    // 17592186044415. On failure the target keeps its default.
    auto number = [&](uint64_t scale, uint64_t& into) -> bool {
      auto n = count_of(value);
      if (!n || *n == 0 || *n > UINT64_MAX / scale) return false;
      into = *n * scale;
      return true;
    };
    uint64_t days = 0;
    bool ok = true;
    if (flag == "--listen") {
      options.listen = value;
    } else if (flag == "--data") {
      options.data = value;
    } else if (flag == "--store") {
      options.store = value;
    } else if (flag == "--max-entry-mb") {
      ok = number(kMiB, options.limits.max_entry_bytes);
    } else if (flag == "--max-group-mb") {
      ok = number(kMiB, options.limits.max_group_bytes);
    } else if (flag == "--max-groups") {
      ok = number(1, options.limits.max_groups);
    } else if (flag == "--new-groups-per-hour") {
      ok = number(1, options.limits.new_groups_per_address_per_hour);
    } else if (flag == "--trusted-front") {
      // A repeated flag replaces the earlier list; it does not add to it.
      options.trusted_fronts = addresses_of(value);
      ok = !options.trusted_fronts.empty();
    } else if (flag == "--expire-days") {
      // The bound keeps the later arithmetic small: 100000 days are 2400000 hours, which still fit
      // easily once counted in milliseconds. The limit is assigned even when the check fails, but
      // the return below then discards the options.
      ok = number(1, days) && days <= 100'000;
      options.limits.expire_idle_after = std::chrono::hours(24 * days);
    } else {
      return std::unexpected("unknown option " + std::string(flag));
    }
    if (!ok) return std::unexpected("bad value for " + std::string(flag) + ": " + std::string(value));
  }
  // Done after the loop, so the environment is consulted only when no folder was given. With a
  // store URL the folder goes unused.
  if (options.data.empty()) options.data = default_data_folder();
  return options;
}

// The listening socket and the address it is bound to (the port filled in).
int listen_on(const std::string& address, std::string& bound) {
  // The last colon splits off the port, because an IPv6 host has colons of its own: "[::1]:80"
  // gives "[::1]" and "80".
  size_t colon = address.rfind(':');
  if (colon == std::string::npos) return -1;
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  // The brackets only belong to the written form; getaddrinfo wants the bare address.
  if (host.starts_with('[') && host.ends_with(']')) host = host.substr(1, host.size() - 2);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // A numeric host is required, so no name lookup takes place and a host name such as "localhost"
  // makes the call fail.
  hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int yes = 1;
  // Has to come before bind. It lets a restarted relay take its port again while old connections
  // are still in TIME_WAIT.
  if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // The chain stops at the first failure, and the address list is freed afterwards in either case,
  // since bind still reads from it.
  bool ok = fd >= 0 && ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, 128) == 0;
  ::freeaddrinfo(found);
  if (!ok) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  // Asked of the socket, not copied from the argument, because with port 0 the kernel has just
  // chosen the number. The storage type has room for both address families.
  sockaddr_storage name{};
  socklen_t length = sizeof name;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&name), &length);
  char text[INET6_ADDRSTRLEN] = {};
  uint16_t bound_port = 0;
  if (name.ss_family == AF_INET6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(&name);
    ::inet_ntop(AF_INET6, &six->sin6_addr, text, sizeof text);
    bound_port = ntohs(six->sin6_port);
    // The brackets go back on, so the port stays distinguishable from the address.
    bound = "[" + std::string(text) + "]:" + std::to_string(bound_port);
  } else {
    auto* four = reinterpret_cast<sockaddr_in*>(&name);
    ::inet_ntop(AF_INET, &four->sin_addr, text, sizeof text);
    bound_port = ntohs(four->sin_port);
    bound = std::string(text) + ":" + std::to_string(bound_port);
  }
  return fd;
}

// A failed sweep is only logged: the relay keeps serving and the next hourly run tries again. A
// sweep that drops nothing stays silent.
void expire(tamrisk::relay_service::Relay& relay) {
  auto dropped = relay.expire_idle();
  if (!dropped) {
    std::fprintf(stderr, "relay expiry failed: %s\n", dropped.error().c_str());
  } else if (*dropped > 0) {
    std::fprintf(stderr, "relay dropped %lld idle groups\n", static_cast<long long>(*dropped));
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool help = false;
  auto options = read_options(argc, argv, help);
  // Checked before the error: when help is set, read_options has returned a value, and asking for
  // help is a success with exit code 0. A bad command line ends with 2, a failure at run time with
  // 1.
  if (help) {
    std::fputs(kHelp, stdout);
    return 0;
  }
  if (!options) {
    std::fprintf(stderr, "%s\n\n%s", options.error().c_str(), kHelp);
    return 2;
  }
  // Opened before the socket, so a relay whose store fails never accepts a connection.
  auto store = tamrisk::relay_service::open_store(options->store, options->data, options->limits);
  if (!store) {
    std::fprintf(stderr, "cannot open the relay's store: %s\n", store.error().c_str());
    return 1;
  }
  // Copied now, because the store is moved into the relay below and this pointer is empty from
  // then on.
  const std::string described = (*store)->description();
  std::string bound;
  int fd = listen_on(options->listen, bound);
  if (fd < 0) {
    std::fprintf(stderr, "cannot listen on %s\n", options->listen.c_str());
    return 1;
  }
  // Must be owned by a shared_ptr, as router() calls shared_from_this and its handlers keep the
  // relay alive.
  auto relay = std::make_shared<tamrisk::relay_service::Relay>(std::move(*store), options->limits,
                                                               options->trusted_fronts);
  // The first sweep runs before serving starts; the thread sleeps an hour before its own first
  // one.
  expire(*relay);
  // Idle groups are looked for once an hour for as long as the relay runs.
  std::thread([relay] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::hours(1));
      expire(*relay);
    }
  }).detach();
  tamrisk::server::HttpServer server(relay->router());
  // Shows the address actually bound, which is the only place to learn the port after asking for
  // port 0.
  std::fprintf(stderr, "relay listening on %s, store %s\n", bound.c_str(), described.c_str());
  auto served = server.serve(fd);
  if (!served) {
    std::fprintf(stderr, "%s\n", served.error().c_str());
    return 1;
  }
  return 0;
}
