// Writes under load, in the store: 16 threads create tasks as the create
// route does (a transaction with the insert, committed), once each borrowing
// the write connection and committing on its own, once through the write
// groups, where whoever gets the connection commits the writes that waited
// for it together; one thread the same two ways; and bare sqlite3 inserting
// the same row, one commit a row, one thread. The measurements of a round
// follow each other; printed are the medians of the rounds and their ratios.
// Options: --seconds=S per measurement (default 2), --rounds=N (default 5).
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bare_sqlite.h"
#include "bench_support.h"
#include "store/tasks.h"

namespace {

using namespace tamrisk;
using Clock = std::chrono::steady_clock;

constexpr int64_t kStart = 1772640000000;
std::atomic<int64_t> next_id{0};

domain::Task new_task() {
  const int64_t n = next_id++;
  return bench::bare_task(fmt::format("bench-{}", n), kStart + n * 60'000);
}

store::Status create(pool::PooledConn& conn) {
  auto tx = TRY(sqlite::Transaction::begin(conn.conn()));
  TRY_STATUS(tasks::insert(conn, new_task()));
  return tx.commit();
}

[[noreturn]] void fail(const std::string& why) {
  fmt::print(stderr, "write_groups: {}\n", why);
  std::exit(1);
}

// Creates per second over `seconds`, `threads` threads at once.
double creates(const pool::Store& store, int threads, double seconds, bool grouped) {
  std::atomic<int64_t> done{0};
  const auto until = Clock::now() + std::chrono::duration<double>(seconds);
  const auto began = Clock::now();
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&] {
      while (Clock::now() < until) {
        store::Status ok;
        if (grouped) {
          ok = pool::write_grouped(store, create);
        } else {
          auto conn = pool::write_conn(store);
          ok = conn ? create(*conn) : store::Status(std::unexpected(conn.error()));
        }
        if (!ok) fail(ok.error().full_text());
        ++done;
      }
    });
  for (auto& t : running) t.join();
  return done / std::chrono::duration<double>(Clock::now() - began).count();
}

}  // namespace

int main(int argc, char** argv) {
  spdlog::set_level(spdlog::level::warn);
  double seconds = 2;
  int rounds = 5;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--seconds=")) seconds = std::max(1, std::atoi(argv[i] + 10));
    if (arg.starts_with("--rounds=")) rounds = std::max(1, std::atoi(argv[i] + 9));
  }
  bench::TempFolder folder{"tamrisk-write-groups"};
  auto store = bench::open_store(folder);
  if (!store) fail(store.error().full_text());
  bench::TempFolder bare_folder{"tamrisk-write-groups-bare"};
  if (!bench::open_store(bare_folder)) fail("open_store failed");
  sqlite3* bare_db = bench::open_bare(bench::store_path(bare_folder));
  if (!bare_db) fail("bare open failed");

  const std::vector<std::string> order = {"bare", "own16", "grouped16", "own1", "grouped1"};
  std::map<std::string, std::vector<double>> seen;
  std::map<std::string, std::vector<double>> ratios;
  for (int round = 0; round < rounds; ++round) {
    std::map<std::string, double> now;
    for (const auto& name : order) {
      if (name == "bare") {
        now[name] = bench::bare_inserts_per_second(bare_db, seconds);
        if (now[name] < 0) fail(sqlite3_errmsg(bare_db));
      } else {
        const int threads = name.ends_with("16") ? 16 : 1;
        now[name] = creates(*store, threads, seconds, name.starts_with("grouped"));
      }
      seen[name].push_back(now[name]);
    }
    ratios["grouped16 / bare"].push_back(now["grouped16"] / now["bare"]);
    ratios["own16 / bare"].push_back(now["own16"] / now["bare"]);
    ratios["grouped16 / own16"].push_back(now["grouped16"] / now["own16"]);
    ratios["grouped1 / own1"].push_back(now["grouped1"] / now["own1"]);
  }
  sqlite3_close_v2(bare_db);

  fmt::print("creates per second, medians of {} rounds\n", rounds);
  const std::map<std::string, std::string> labels = {
      {"bare", "bare sqlite3, one thread"},
      {"own16", "16 threads, a commit each"},
      {"grouped16", "16 threads, grouped"},
      {"own1", "1 thread, a commit each"},
      {"grouped1", "1 thread, grouped"}};
  for (const auto& name : order) fmt::print("{:<32} {:>10.0f}\n", labels.at(name), bench::median(seen[name]));
  for (const auto& [name, values] : ratios) fmt::print("{:<32} {:>10.2f}x\n", name, bench::median(values));
  return 0;
}
