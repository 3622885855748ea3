// Cost of the store's write path over bare SQLite: the same task rows
// inserted one per statement (each its own commit), once by borrowing the
// pooled write connection and calling tasks::insert (checks included), once
// with plain sqlite3 calls on a connection with the same settings. Prints the
// ratio of the two times per row at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <map>
#include <string>

#include "bare_sqlite.h"
#include "bench_support.h"
#include "store/tasks.h"

namespace {

using namespace tamrisk;

constexpr int64_t kStart = 1772640000000;

void BM_InsertThroughStore(benchmark::State& state) {
  bench::TempFolder folder;
  auto store = bench::open_store(folder);
  if (!store) {
    state.SkipWithError(store.error().full_text().c_str());
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    int64_t at = kStart + n * 60'000;
    domain::Task task = bench::bare_task(fmt::format("bench-{}", n++), at);
    auto conn = pool::write_conn(*store);
    if (!conn || !tasks::insert(*conn, task)) {
      state.SkipWithError("insert failed");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_InsertBareSqlite(benchmark::State& state) {
  bench::TempFolder folder;
  std::string path = bench::store_path(folder);
  {
    // Same schema as the store's, made once by the store.
    if (!bench::open_store(folder)) {
      state.SkipWithError("open_store failed");
      return;
    }
  }
  sqlite3* db = bench::open_bare(path);
  if (!db) {
    state.SkipWithError("open failed");
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    int64_t at = kStart + n * 60'000;
    if (bench::insert_bare_task(db, fmt::format("bench-{}", n++), at) != SQLITE_DONE) {
      state.SkipWithError(sqlite3_errmsg(db));
      break;
    }
  }
  sqlite3_close_v2(db);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_InsertThroughStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_InsertBareSqlite)->Unit(benchmark::kMicrosecond);

// Remembers the time per row of each benchmark to print their ratio.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration && run.iterations > 0)
        per_row_[run.benchmark_name()] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
  }
  void print_ratio() const {
    auto store = per_row_.find("BM_InsertThroughStore");
    auto bare = per_row_.find("BM_InsertBareSqlite");
    if (store == per_row_.end() || bare == per_row_.end()) return;
    if (bare->second.real <= 0 || bare->second.cpu <= 0) return;
    fmt::print("store write path / bare sqlite3 per row: {:.3f} (real time), {:.3f} (CPU time)\n",
               store->second.real / bare->second.real, store->second.cpu / bare->second.cpu);
  }

 private:
  struct Times {
    double real;
    double cpu;
  };
  std::map<std::string, Times> per_row_;
};

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);  // opening logs every migration
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
