// The free-slot search over 10,000 busy spans: one stable sort and one walk.
// The spans are shuffled, overlapping and of mixed length, as a booking link
// with a busy calendar would hand them over.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "domain/interval.h"

namespace {

using tamrisk::domain::Interval;

constexpr int64_t kMinute = 60'000;
constexpr int64_t kFrom = 1'772'668'800'000;  // 2026-03-05 00:00 UTC
constexpr int64_t kDays = 730;  // two years: about a third of it busy

std::vector<Interval> busy_spans(size_t count) {
  std::mt19937_64 random(42);
  std::uniform_int_distribution<int64_t> start(kFrom, kFrom + kDays * 1440 * kMinute);
  std::uniform_int_distribution<int64_t> minutes(15, 60);
  std::vector<Interval> spans;
  spans.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    const int64_t s = start(random);
    spans.push_back({s, s + minutes(random) * kMinute});
  }
  return spans;
}

void BM_FreeSlots(benchmark::State& state) {
  const std::vector<Interval> spans = busy_spans(static_cast<size_t>(state.range(0)));
  size_t slots = 0;
  for (auto _ : state) {
    auto result = tamrisk::domain::free_slots(spans, kFrom, kFrom + kDays * 1440 * kMinute, 30 * kMinute);
    slots = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["slots"] = static_cast<double>(slots);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FreeSlots)->Arg(10'000)->Unit(benchmark::kMicrosecond);

void BM_FreeSlotsSortedInput(benchmark::State& state) {
  std::vector<Interval> spans = busy_spans(static_cast<size_t>(state.range(0)));
  std::sort(spans.begin(), spans.end(), [](auto& a, auto& b) { return a.start < b.start; });
  for (auto _ : state) {
    auto result = tamrisk::domain::free_slots(spans, kFrom, kFrom + kDays * 1440 * kMinute, 30 * kMinute);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FreeSlotsSortedInput)->Arg(10'000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
