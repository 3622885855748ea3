/*
 * Checks where the current time comes from and how instants are added and subtracted. A Clock
 * reads the system time, a fixed instant, or the state of a ManualClock it was taken from; moving
 * the manual clock is seen by its readers, also from other threads. Millisecond readings stop at
 * zero, and the arithmetic stops at the ends of 64 bits instead of overflowing.
 */
#include "domain/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace tamrisk::domain {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Some time after this code was written.
constexpr int64_t kWritten = 1'700'000'000'000;

TEST(Clock, SystemFixedAndManualClocksAnswerTheirInstant) {
  EXPECT_GT(Clock::system().now_ms(), kWritten);
  EXPECT_GT(Clock().now_ms(), kWritten);

  const Clock fixed = Clock::fixed(1'772'000'000'123);
  EXPECT_EQ(fixed.now_ms(), 1'772'000'000'123);
  EXPECT_EQ(epoch_ms(fixed.now()), 1'772'000'000'123);

  ManualClock manual;  // follows the system clock until set
  // Both are made before the clock is set, so the later set, advance and follow_system must reach
  // them through shared state, not a value taken at the copy.
  const Clock reader = manual;
  const Clock copy = reader;
  EXPECT_GT(reader.now_ms(), kWritten);
  manual.set(5);
  EXPECT_EQ(reader.now_ms(), 5);
  EXPECT_EQ(copy.now_ms(), 5);
  manual.advance(kDayMs);
  EXPECT_EQ(copy.now_ms(), 5 + kDayMs);
  EXPECT_EQ(manual.now_ms(), 5 + kDayMs);
  manual.follow_system();
  EXPECT_GT(copy.now_ms(), kWritten);
}

TEST(Clock, BeforeTheEpochNowIsZero) {
  const Clock clock = Clock::fixed(-365LL * kDayMs);  // 1969
  // Only the millisecond reading is raised to zero; now() keeps the instant before 1970.
  EXPECT_EQ(clock.now_ms(), 0);
  EXPECT_EQ(clock.now(), time_point_from_ms(-365LL * kDayMs));
  ManualClock manual(-1);
  EXPECT_EQ(manual.now_ms(), 0);
}

TEST(Clock, SubMillisecondPartsAreDropped) {
  using namespace std::chrono;
  // 1.999 ms: rounding would give 2.
  const auto t = system_clock::time_point(duration_cast<system_clock::duration>(microseconds(1'999)));
  EXPECT_EQ(epoch_ms(t), 1);
}

TEST(Clock, ReadersOnManyThreadsSeeEveryMoveWhole) {
  // Readers run while one thread moves the clock forward: each reader sees
  // an instant that was set, never going back.
  constexpr int64_t kStart = 1'800'000'000'000, kSteps = 20'000;
  ManualClock manual(kStart);
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  // Threads count faults here, and the main thread checks the total once they are joined.
  std::atomic<int> faults{0};
  for (int i = 0; i < 4; ++i)
    readers.emplace_back([clock = manual.clock(), &done, &faults] {
      int64_t last = 0;
      while (!done.load()) {
        const int64_t now = clock.now_ms();
        if (now < last || now < kStart || now > kStart + kSteps) ++faults;
        last = now;
      }
    });
  for (int64_t i = 0; i < kSteps; ++i) manual.advance(1);
  // Must come before the joins, or the readers would loop forever.
  done = true;
  for (auto& reader : readers) reader.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_EQ(manual.now_ms(), kStart + kSteps);
}

TEST(InstantArithmetic, SaturatesAtTheEndsOfTheRange) {
  struct Case {
    // Sum and difference saturate separately: kMin + kMax is exactly -1, while kMin - kMax stops
    // at kMin. In the last row 0 - kMin would be one more than kMax, and kMin cannot be negated
    // first.
    int64_t instant, delta, sum, difference;
  } cases[] = {
      {1'000, 30 * kMinuteMs, 1'000 + 30 * kMinuteMs, 1'000 - 30 * kMinuteMs},
      {kMax - 10, kDayMs, kMax, kMax - 10 - kDayMs},
      {kMin + 10, -kDayMs, kMin, kMin + 10 + kDayMs},
      {kMax, kMax, kMax, 0},
      {kMin, kMax, -1, kMin},
      {0, kMin, kMin, kMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(add_ms(c.instant, c.delta), c.sum) << c.instant << " + " << c.delta;
    EXPECT_EQ(sub_ms(c.instant, c.delta), c.difference) << c.instant << " - " << c.delta;
  }
}

}  // namespace
}  // namespace tamrisk::domain
