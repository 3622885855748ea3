#include "domain/clock.h"

#include <gtest/gtest.h>

#include <limits>



namespace tamrisk::domain {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

TEST(Clock, NowFollowsTheHookAndIsRestoredAfterwards) {
  {
    ScopedWallClock clock(1'772'000'000'123);
    EXPECT_EQ(now_ms(), 1'772'000'000'123);
    {
      ScopedWallClock inner(5);
      EXPECT_EQ(now_ms(), 5);
    }
    EXPECT_EQ(now_ms(), 1'772'000'000'123);
  }
  // Back on the system clock: some time after this code was written.
  EXPECT_GT(now_ms(), 1'700'000'000'000);
}

TEST(Clock, BeforeTheEpochNowIsZero) {
  ScopedWallClock clock(-365LL * kDayMs);  // 1969
  EXPECT_EQ(now_ms(), 0);
}

TEST(Clock, SubMillisecondPartsAreDropped) {
  using namespace std::chrono;
  const auto t = system_clock::time_point(duration_cast<system_clock::duration>(microseconds(1'999)));
  EXPECT_EQ(epoch_ms(t), 1);
  ScopedWallClock clock([t] { return t; });
  EXPECT_EQ(now_ms(), 1);
}

TEST(InstantArithmetic, SaturatesAtTheEndsOfTheRange) {
  struct Case {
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
