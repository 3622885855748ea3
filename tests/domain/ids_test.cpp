/*
 * Checks that ids sort in the order they were made, through new_id and through the pure steps
 * beneath it. The new_id tests share one generator state across the process, so each has to allow
 * for the time an earlier test left behind. The advance_id_state and format_id tests pass their
 * state in, which puts a full counter or an exact bit position within reach.
 */
#include "domain/ids.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "domain/clock.h"

namespace tamrisk::domain {
namespace {

// Joins the first 12 hex digits, skipping the hyphen at index 8, into the 48-bit time:
// 01234567-89ab gives 0x0123456789ab.
int64_t id_time_ms(const std::string& id) {
  return static_cast<int64_t>(std::stoull(id.substr(0, 8) + id.substr(9, 4), nullptr, 16));
}

TEST(NewId, HasTheVersion7LayoutInLowerCaseHex) {
  const std::regex layout("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_id();
    ASSERT_TRUE(std::regex_match(id, layout)) << id;
  }
}

TEST(NewId, AThousandIdsInATightLoopStrictlyIncrease) {
  std::string previous = new_id();
  for (int i = 0; i < 1000; ++i) {
    std::string id = new_id();
    ASSERT_LT(previous, id);
    previous = std::move(id);
  }
}

TEST(NewId, CarriesTheClockTimeAndHoldsItWhenTheClockStepsBack) {
  // Ahead of the real clock, which earlier tests in this process may have
  // left the generator at: from there on the id must follow this clock.
  int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count() +
                60'000;
  ManualClock clock(now);
  const std::string first = new_id(clock);
  EXPECT_EQ(id_time_ms(first), now);

  now -= 5'000;  // the clock steps back
  clock.set(now);
  const std::string second = new_id(clock);
  // now has already lost the 5 s, so now + 5'000 is the first id's time again and the counter has
  // to keep the order.
  EXPECT_EQ(id_time_ms(second), now + 5'000);
  EXPECT_LT(first, second);

  now += 10'000;
  clock.set(now);
  const std::string third = new_id(clock);
  EXPECT_EQ(id_time_ms(third), now);
  EXPECT_LT(second, third);
}

TEST(NewId, ClockBefore1970GivesTimeZeroAndStillIncreases) {
  // Earlier tests left the generator ahead of 1970, so only the order shows.
  const Clock clock = Clock::fixed(-86'400'000);
  const std::string a = new_id(clock);
  const std::string b = new_id(clock);
  EXPECT_LT(a, b);
}

TEST(NewId, IdsFromManyThreadsAreAllDistinct) {
  constexpr int kThreads = 8, kPerThread = 2000;
  // Sized before the threads start: each one appends only to its own inner list, so no lock is
  // needed.
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) made[t].push_back(new_id());
    });
  for (auto& t : threads) t.join();
  std::set<std::string> all;
  for (auto& list : made) {
    for (size_t i = 1; i < list.size(); ++i) ASSERT_LT(list[i - 1], list[i]);
    all.insert(list.begin(), list.end());
  }
  EXPECT_EQ(all.size(), size_t{kThreads * kPerThread});
}

TEST(AdvanceIdState, ALaterMillisecondReseedsWithTheTopCounterBitClear) {
  // Even with every random bit set the 42-bit counter starts at 2^41 - 1, leaving 2^41 steps
  // before it overflows.
  const IdState s = advance_id_state({100, 12345}, 101, ~uint64_t{0});
  EXPECT_EQ(s.last_ms, 101);
  EXPECT_EQ(s.counter, (uint64_t{1} << 41) - 1);
}

TEST(AdvanceIdState, SameOrEarlierMillisecondCountsUp) {
  EXPECT_EQ(advance_id_state({100, 7}, 100, 0).counter, 8u);
  const IdState back = advance_id_state({100, 7}, 40, 0);
  EXPECT_EQ(back.last_ms, 100);
  EXPECT_EQ(back.counter, 8u);
}

TEST(AdvanceIdState, CounterOverflowAdvancesTheTimeByOneMillisecond) {
  // The counter is at its 42-bit maximum, so the next id borrows millisecond 101 while the clock
  // still says 100.
  const IdState full{100, (uint64_t{1} << 42) - 1};
  const IdState s = advance_id_state(full, 100, 5);
  EXPECT_EQ(s.last_ms, 101);
  EXPECT_EQ(s.counter, 5u);
  EXPECT_LT(format_id(full, 0xffffffff), format_id(s, 0));
}

TEST(FormatId, PlacesTimeCounterAndRandomBitsByTheLayout) {
  // The counter's top 12 bits, abc, follow the version digit 7. The next six, 0x15, sit below the
  // variant bits 10 and make 0x95; the low 24 read de-f012, ahead of the 32 random bits.
  const IdState s{0x0123456789ab, (uint64_t{0xa} << 38) | (uint64_t{0xbc} << 30) |
                                      (uint64_t{0x15} << 24) | 0xdef012};
  EXPECT_EQ(format_id(s, 0x34567890), "01234567-89ab-7abc-95de-f01234567890");
  EXPECT_EQ(format_id({0, 0}, 0), "00000000-0000-7000-8000-000000000000");
}

}  // namespace
}  // namespace tamrisk::domain
