// The calendar's hot reads and the subscription import:
//  - tasks::list_range over one month of a table of 10,000 tasks spread over
//    a year (a third of them with two participants);
//  - ics::import_events of a 5,000-event feed, first into an empty source
//    (every event inserted) and then as a refresh (every event updated).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <string>

#include "bench_support.h"
#include "api/task_json.h"
#include "store/ics.h"
#include "store/members.h"
#include "store/tasks.h"

namespace {

using namespace tamrisk;

constexpr int64_t kYearStart = 1'704'067'200'000;  // 2024-01-01T00:00:00Z
constexpr int64_t kDayMs = 86'400'000;
constexpr int kTasks = 10'000;
constexpr int kEvents = 5'000;

// folder is declared before store, so the store is destroyed first, while its folder still exists.
struct BenchStore {
  BenchStore() {
    auto opened = bench::open_store(folder);
    if (!opened) {
      fmt::print(stderr, "open_store: {}\n", opened.error().full_text());
      std::abort();
    }
    store = std::move(*opened);
  }
  bench::TempFolder folder;
  pool::Store store;
};

void fill_tasks(pool::Store& store) {
  auto conn = pool::write_conn(store);
  if (!conn) std::abort();
  // The members come first because replace_participants below names them.
  for (const char* id : {"m1", "m2"})
    if (!members::insert(*conn, {id, id, domain::MemberKind::Human, "#2383E2", true, false}))
      std::abort();
  // From here on one transaction holds all the tasks, so filling the table costs one commit
  // instead of 10,000.
  if (!(*conn)->exec("BEGIN")) std::abort();
  // 31,536,000,000 ms over 10,000 tasks is 3,153,600 ms, about 52.6 minutes, so a 30-day month
  // holds roughly 822 starts.
  const int64_t step = 365 * kDayMs / kTasks;
  for (int i = 0; i < kTasks; ++i) {
    domain::Task t;
    t.id = fmt::format("task-{:05}", i);
    t.title = fmt::format("活动 {}", i);
    t.note = "备注";
    t.start_at = kYearStart + i * step;
    // Every fourth task (0, 4, 8 and so on) has no end, so the range query meets both kinds.
    if (i % 4) t.end_at = *t.start_at + 3'600'000;
    t.created_at = t.updated_at = kYearStart;
    if (!tasks::insert(*conn, t)) std::abort();
    if (i % 3 == 0 && !tasks::replace_participants(*conn, t.id, {"m1", "m2"})) std::abort();
  }
  if (!(*conn)->exec("COMMIT")) std::abort();
}

void BM_ListRangeMonth(benchmark::State& state) {
  BenchStore db;
  fill_tasks(db.store);
  // Day 120 of a leap year counted from 0 is April 30, so the range runs to May 30, well inside
  // the filled year.
  const int64_t from = kYearStart + 120 * kDayMs, to = from + 30 * kDayMs;
  size_t listed = 0;
  for (auto _ : state) {
    // Borrowed anew in each iteration, so the pool's cost is part of the measured time.
    auto conn = pool::read_conn(db.store);
    auto month = tasks::list_range(*conn, from, to);
    if (!month) {
      state.SkipWithError(month.error().full_text().c_str());
      return;
    }
    listed = month->size();
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(month->data());
  }
  state.counters["tasks"] = static_cast<double>(listed);
}
BENCHMARK(BM_ListRangeMonth)->Unit(benchmark::kMillisecond);

// The month as the range route writes it: each row read and written as JSON
// into a buffer kept from the answer before, without HTTP.
void BM_MonthAnswerText(benchmark::State& state) {
  BenchStore db;
  fill_tasks(db.store);
  const int64_t from = kYearStart + 120 * kDayMs, to = from + 30 * kDayMs;
  std::string out;
  for (auto _ : state) {
    auto conn = pool::read_conn(db.store);
    // clear leaves the string's capacity in place, so later iterations write into memory that is
    // already allocated.
    out.clear();
    out += '[';
    auto read = tasks::for_each_in_range(*conn, from, to, [&](const domain::Task& task) {
      // Beyond one character, something follows the opening bracket, so a comma goes before every
      // task but the first.
      if (out.size() > 1) out += ',';
      json::append_text(out, task);
    });
    if (!read) {
      state.SkipWithError(read.error().full_text().c_str());
      return;
    }
    out += ']';
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_MonthAnswerText)->Unit(benchmark::kMicrosecond);

std::string make_feed() {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\n";
  for (int i = 0; i < kEvents; ++i) {
    // Days stop at 28 so that every month has them: event 27 falls on January 28, event 28 on
    // February 1 at 04:00. Dates repeat after 336 events, but the UID holds i and stays distinct.
    int day = 1 + i % 28, month = 1 + (i / 28) % 12, hour = i % 24;
    // DESCRIPTION is folded by a CR LF and a space in the middle of a word, so the reader has to
    // join "fold" and "ed".
    text += fmt::format(
        "BEGIN:VEVENT\r\nUID:event-{}@bench\r\nSUMMARY:订阅的活动 {}\r\n"
        "DTSTART:2025{:02}{:02}T{:02}0000Z\r\nDTEND:2025{:02}{:02}T{:02}3000Z\r\n"
        "DESCRIPTION:a longer line that the reader has to carry along and fold\r\n"
        " ed over two lines\r\nEND:VEVENT\r\n",
        i, i, month, day, hour, month, day, hour);
  }
  return text + "END:VCALENDAR\r\n";
}

void BM_ImportFeed(benchmark::State& state, bool refresh) {
  BenchStore db;
  const std::string feed = make_feed();
  auto conn = pool::write_conn(db.store);
  if (!conn) std::abort();
  auto source = ics::add_source(*conn, "bench", "https://example.com/bench.ics", "#9A9CFE");
  if (!source) std::abort();
  // An untimed first import, so that the timed ones find every event already stored and update it.
  if (refresh && !ics::import_events(*conn, *source, feed, 480)) std::abort();
  for (auto _ : state) {
    if (!refresh) {
      state.PauseTiming();
      // A new source for each iteration, added with the clock stopped, so the import always
      // inserts. Sources from earlier iterations are not removed, so the store grows during the
      // run.
      source = ics::add_source(*conn, "bench", "https://example.com/bench.ics", "#9A9CFE");
      state.ResumeTiming();
    }
    auto stats = ics::import_events(*conn, *source, feed, 480);
    // Checks the count as well, so an import that passes over events cannot look fast.
    if (!stats || stats->seen != kEvents) {
      state.SkipWithError(stats ? "wrong count" : stats.error().full_text().c_str());
      return;
    }
  }
  // Counts events rather than imports, so the reported rate is events per second.
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK_CAPTURE(BM_ImportFeed, first_import, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ImportFeed, refresh, true)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
