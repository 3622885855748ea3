// The login path's cost: one Argon2id hash and one verification with the
// stored parameters (m=19456 KiB, t=2, p=1), and session resolution per
// second on a read connection (one borrow, one hash, one indexed join).
#include <benchmark/benchmark.h>
#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "bench_support.h"
#include "store/auth.h"
#include "store/auth_session.h"

namespace {

using namespace tamrisk;

constexpr int64_t kNow = 1'772'640'000'000;
constexpr int64_t kMonth = 2'592'000'000;

void BM_HashPassword(benchmark::State& state) {
  for (auto _ : state) {
    auto hash = auth::hash_password("correct horse battery staple");
    if (!hash) state.SkipWithError(hash.error().full_text().c_str());
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond);

void BM_VerifyPassword(benchmark::State& state) {
  std::string stored = *auth::hash_password("correct horse battery staple");
  for (auto _ : state) {
    bool ok = auth::verify_password("correct horse battery staple", stored);
    if (!ok) state.SkipWithError("verification failed");
    benchmark::DoNotOptimize(ok);
  }
}
BENCHMARK(BM_VerifyPassword)->Unit(benchmark::kMillisecond);

// Borrow a read connection and resolve one of 100 live sessions, per
// iteration: what the session guard does on every request.
void BM_SessionUserOnReadConnection(benchmark::State& state) {
  spdlog::set_level(spdlog::level::warn);  // keep the migration lines out of the table
  bench::TempFolder folder("tamrisk-auth-bench");
  auto store = bench::open_store(folder);
  if (!store) {
    state.SkipWithError(store.error().full_text().c_str());
    return;
  }
  std::vector<std::string> tokens;
  {
    auto conn = pool::write_conn(*store);
    auto user = auth::create_user(*conn, "bench@x.org", "Bench", "pw", true, kNow);
    if (!user) {
      state.SkipWithError(user.error().full_text().c_str());
      return;
    }
    for (int i = 0; i < 100; ++i) tokens.push_back(*auth::create_session(*conn, user->id, kNow, kMonth));
  }
  size_t i = 0;
  for (auto _ : state) {
    auto conn = pool::read_conn(*store);
    auto user = auth::session_user(*conn, tokens[i++ % tokens.size()], kNow + 1);
    if (!user || !*user) state.SkipWithError("session did not resolve");
    benchmark::DoNotOptimize(user);
  }
  state.counters["lookups/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SessionUserOnReadConnection);

}  // namespace

BENCHMARK_MAIN();
