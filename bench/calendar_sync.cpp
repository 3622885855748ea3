// Importing a subscribed calendar of 5,000 events through the sync route:
// the first sync of a new source (every event inserted) and a refresh of a
// feed that did not change (every event overwritten). The feed comes from our
// own HTTP server on 127.0.0.1, which the subscription address rule refuses,
// so the route is registered with a policy that allows exactly that address.
#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "bench_support.h"
#include "routes/calendar_sources.h"
#include "server/http_server.h"
#include "server/router.h"
#include "services/address_check.h"
#include "store/ics.h"

namespace {

using namespace tamrisk;

// Times whole syncs from end to end. The benchmark calls the sync route in-process through a
// router, and the route fetches the feed over a loopback socket from a second server running on
// its own thread. Each benchmark builds the feed server, then a workspace with a fresh store, and
// adds a source that points at the server's url. One benchmark adds a new source per iteration,
// the other syncs the same source again, and both count a sync as kEvents items.
constexpr int kEvents = 5'000;

std::string feed_text() {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//feed//EN\r\n";
  for (int i = 0; i < kEvents; ++i) {
    // Stamps repeat, so only the UID tells events apart: event 4999 gets day 1 + 15 = 16 and hour
    // 8 + 9 = 17, hence 20260116T170000Z.
    const int day = 1 + i % 28;
    const int hour = 8 + i % 10;
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "202601%02dT%02d0000Z", day, hour);
    text += "BEGIN:VEVENT\r\nUID:event-" + std::to_string(i) + "@bench\r\nSUMMARY:会议 " +
            std::to_string(i) + "\r\nDTSTART:" + stamp + "\r\nDTEND:" + stamp +
            "\r\nEND:VEVENT\r\n";
  }
  return text + "END:VCALENDAR\r\n";
}

// Serves the feed at /cal.ics for as long as it lives.
class FeedServer {
 public:
  FeedServer() : server_(router(), options()) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // The port was left at zero, so bind picks a free one, and getsockname reads it back for
    // url().
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    ::listen(fd, 64);
    // The socket already listens here, so a fetch made before serve() runs waits in the backlog
    // instead of being refused.
    thread_ = std::thread([this, fd] { (void)server_.serve(fd); });
  }
  ~FeedServer() {
    // This must come before join(), which waits for serve() to return.
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/cal.ics"; }

 private:
  static server::Router router() {
    server::Router r;
    // Built once and shared with the handler, so that no request pays for generating the events.
    auto text = std::make_shared<const std::string>(feed_text());
    r.route("GET", "/cal.ics", [text](server::Request&) {
      return server::text_response(200, *text, "text/calendar; charset=utf-8");
    });
    return r;
  }
  static server::ServerOptions options() {
    server::ServerOptions o;
    o.io_threads = 1;
    o.worker_threads = 2;
    return o;
  }

  server::HttpServer server_;
  int port_ = 0;
  std::thread thread_;
};

struct Workspace {
  Workspace() : store(bench::open_store(folder).value()) {
    state.store = store;
    options.rules.forbidden = [](const ics::IpAddress& ip) {
      return ip != ics::IpAddress::v4(127, 0, 0, 1) && ics::is_forbidden_address(ip);
    };
    router.route("POST", "/api/calendar-sources/{id}/sync",
                 [this](server::Request& request) {
                   return routes::sync_calendar_source_with(state, request, options);
                 });
  }

  std::string add_source(const std::string& url) {
    auto conn = pool::write_conn(store).value();
    return ics::add_source(conn, "bench", url, "#9A9CFE").value().id;
  }

  int sync(const std::string& id) {
    server::Request request;
    request.method = "POST";
    request.target = request.path = "/api/calendar-sources/" + id + "/sync";
    return router.handle(request).status;
  }

  // Declared before store, because the constructor opens the store inside this folder. The route's
  // handler keeps `this`, so a Workspace has to stay where it was built.
  bench::TempFolder folder;
  pool::Store store;
  server::AppState state;
  ics::FetchOptions options;
  server::Router router;
};

void BM_FirstSync(benchmark::State& state) {
  FeedServer feed;
  Workspace workspace;
  for (auto _ : state) {
    state.PauseTiming();
    // A source that was synced before would turn the inserts into overwrites, so each iteration
    // needs a new one. The earlier sources stay in the store.
    const std::string id = workspace.add_source(feed.url());
    state.ResumeTiming();
    if (workspace.sync(id) != 200) state.SkipWithError("sync failed");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UnchangedRefresh(benchmark::State& state) {
  FeedServer feed;
  Workspace workspace;
  const std::string id = workspace.add_source(feed.url());
  // Runs before the loop, so the inserts are not part of the measured time.
  if (workspace.sync(id) != 200) state.SkipWithError("first sync failed");
  for (auto _ : state) {
    if (workspace.sync(id) != 200) state.SkipWithError("sync failed");
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_UnchangedRefresh)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
