// Logins against task writes: eight clients log in as fast as the login
// route answers while a writer stores tasks through the store's single write
// connection, as the task routes do. Reported: logins per second, and the
// writes' p50 and p99 latency alone and under the login load. The login
// route verifies Argon2 without holding the write connection, so the writes'
// latency should barely move.
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "domain/clock.h"
#include "domain/ids.h"
#include "routes/route_table.h"
#include "server/router.h"
#include "store/auth.h"
#include "store/tasks.h"

namespace {

using namespace tamrisk;
using Clock = std::chrono::steady_clock;

// Each benchmark builds its own Setup through prepare, which must succeed before the loop starts,
// and then hands the store to timed_writes, whose sorted samples feed percentile. The second
// benchmark surrounds that same call with threads that send login requests through the router
// in-process, with no socket between them. Both measure the writes with identical code, so their
// latency counters can be compared directly.
constexpr int kLoginClients = 8;
constexpr int kWrites = 300;

// Members are destroyed in reverse order, so the router and this store handle go before the folder
// that holds their files.
struct Setup {
  bench::TempFolder folder{"tamrisk-login-load"};
  pool::Store store;
  std::unique_ptr<server::Router> router;
};

// On false the state has already been marked as skipped, so the caller must return without
// entering its loop.
bool prepare(Setup& setup, benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);
  auto store = bench::open_store(setup.folder);
  if (!store) {
    state.SkipWithError(store.error().full_text().c_str());
    return false;
  }
  setup.store = *store;
  auto conn = pool::write_conn(setup.store);
  // The email and password must match the body sent by login, or every request would count as a
  // failure.
  if (!conn || !auth::create_user(*conn, "load@x.org", "Load", "password1", true, domain::Clock::system().now_ms())) {
    state.SkipWithError("no account");
    return false;
  }
  std::filesystem::create_directories(setup.folder.path / "web");
  std::ofstream(setup.folder.path / "web" / "index.html") << "<!doctype html>";
  setup.router = std::make_unique<server::Router>(
      lib::build_router(server::AppState{setup.store, nullptr, nullptr}, setup.folder.path / "web"));
  return true;
}

server::Response login(server::Router& router) {
  server::Request request;
  request.method = "POST";
  request.target = request.path = "/api/auth/login";
  request.headers.set("Content-Type", "application/json");
  request.body = R"({"email":"load@x.org","password":"password1"})";
  return router.handle(request);
}

// Milliseconds of each of kWrites task inserts, each on a freshly borrowed
// write connection.
std::vector<double> timed_writes(const pool::Store& store) {
  std::vector<double> ms;
  ms.reserve(kWrites);
  for (int i = 0; i < kWrites; ++i) {
    domain::Task task;
    task.id = domain::new_id();
    task.title = "load " + std::to_string(i);
    task.created_at = task.updated_at = domain::Clock::system().now_ms();
    // The clock starts before the connection is borrowed, so waiting for it counts as latency. The
    // inner block gives it back before the clock is read again.
    auto start = Clock::now();
    {
      auto conn = pool::write_conn(store);
      if (conn) (void)tasks::insert(*conn, task);
    }
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    // The pause lies outside the timed span and stretches a run to at least 600 ms.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::sort(ms.begin(), ms.end());
  return ms;
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  // With 300 samples, 0.50 picks index 150 and 0.99 index 297; p = 1 would give 300, which is
  // clamped to 299.
  return sorted[std::min(sorted.size() - 1, static_cast<size_t>(p * static_cast<double>(sorted.size())))];
}

void BM_TaskWritesAlone(benchmark::State& state) {
  Setup setup;
  if (!prepare(setup, state)) return;
  for (auto _ : state) {
    auto ms = timed_writes(setup.store);
    state.counters["write_p50_ms"] = percentile(ms, 0.50);
    state.counters["write_p99_ms"] = percentile(ms, 0.99);
  }
}
// One iteration already makes 300 writes. The counters are assigned, not summed, so further
// iterations would leave only the last one's figures.
BENCHMARK(BM_TaskWritesAlone)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TaskWritesUnderLogins(benchmark::State& state) {
  Setup setup;
  if (!prepare(setup, state)) return;
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<int64_t> logins{0}, failures{0};
    std::vector<std::thread> clients;
    const auto started = Clock::now();
    for (int i = 0; i < kLoginClients; ++i)
      clients.emplace_back([&] {
        while (!stop.load()) (login(*setup.router).status == 200 ? logins : failures)++;
      });
    auto ms = timed_writes(setup.store);
    // Must precede the joins, since the clients loop until they see it.
    stop = true;
    for (auto& client : clients) client.join();
    // Read after the joins, so logins still in flight at the stop are covered by both the count
    // and the time.
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    state.counters["logins_per_s"] = static_cast<double>(logins.load()) / seconds;
    state.counters["login_failures"] = static_cast<double>(failures.load());
    state.counters["write_p50_ms"] = percentile(ms, 0.50);
    state.counters["write_p99_ms"] = percentile(ms, 0.99);
  }
}
BENCHMARK(BM_TaskWritesUnderLogins)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
