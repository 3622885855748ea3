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

#include "bench_support.h"
#include "store/tasks.h"

namespace {

using namespace tamrisk;

constexpr const char* kInsertTask =
    "INSERT INTO task (id, project_id, title, note, start_at, end_at, all_day, status, kind,"
    " assignee_id, color, origin, visibility, version, created_at, updated_at, recurring_rule,"
    " recurrence_parent, recurrence_occurrence, created_by)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18,"
    " ?19, ?20)";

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
    domain::Task task;
    task.id = fmt::format("bench-{}", n++);
    task.title = "基准任务";
    task.start_at = at;
    task.end_at = at + 3'600'000;
    task.visibility = domain::Visibility::Shared;
    task.created_at = at;
    task.updated_at = at;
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
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, pool::open_flags(), nullptr) != SQLITE_OK ||
      sqlite3_exec(db, pool::kConnectionSettings, nullptr, nullptr, nullptr) != SQLITE_OK) {
    state.SkipWithError("open failed");
    sqlite3_close_v2(db);
    return;
  }
  int64_t n = 0;
  for (auto _ : state) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, kInsertTask, -1, &stmt, nullptr);
    int64_t at = kStart + n * 60'000;
    std::string id = fmt::format("bench-{}", n++);
    sqlite3_bind_text(stmt, 1, id.c_str(), static_cast<int>(id.size()), SQLITE_TRANSIENT);
    sqlite3_bind_null(stmt, 2);
    sqlite3_bind_text(stmt, 3, "基准任务", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, "", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 5, at);
    sqlite3_bind_int64(stmt, 6, at + 3'600'000);
    sqlite3_bind_int64(stmt, 7, 0);
    sqlite3_bind_text(stmt, 8, "todo", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 9, "task", -1, SQLITE_TRANSIENT);
    sqlite3_bind_null(stmt, 10);
    sqlite3_bind_null(stmt, 11);
    sqlite3_bind_text(stmt, 12, "me", -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 13, "shared", -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 14, 1);
    sqlite3_bind_int64(stmt, 15, at);
    sqlite3_bind_int64(stmt, 16, at);
    for (int i = 17; i <= 20; ++i) sqlite3_bind_null(stmt, i);
    int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE) {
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
