// Rate limiters and the login throttle, at instants the test gives.
#include <gtest/gtest.h>

#include "server/login_throttle.h"
#include "server/rate_limit.h"

namespace tamrisk::server {
namespace {

struct FakeClock {
  int64_t now = 1'700'000'000'000 - 1'700'000'000'000 % 60'000;  // a minute's start
};

TEST(MinuteCounter, LimitHoldsWithinAClockMinuteAndResetsAtTheNext) {
  FakeClock clock;
  MinuteCounter counter;
  for (int i = 1; i <= 120; ++i) ASSERT_TRUE(counter.hit("share-read:t", 120, clock.now)) << i;
  EXPECT_FALSE(counter.hit("share-read:t", 120, clock.now));
  EXPECT_FALSE(counter.hit("share-read:t", 120, clock.now));  // refused hits still count
  EXPECT_TRUE(counter.hit("share-read:other", 120, clock.now));
  clock.now += 59'999;  // still the same minute
  EXPECT_FALSE(counter.hit("share-read:t", 120, clock.now));
  clock.now += 1;  // the minute boundary
  EXPECT_TRUE(counter.hit("share-read:t", 120, clock.now));
}

TEST(MinuteCounter, LimitOneAndWindowsAlignedToTheClock) {
  FakeClock clock;
  MinuteCounter counter;
  clock.now += 59'000;
  EXPECT_TRUE(counter.hit("share-log:t", 1, clock.now));
  EXPECT_FALSE(counter.hit("share-log:t", 1, clock.now));
  clock.now += 1'000;  // one second later, but a new clock minute
  EXPECT_TRUE(counter.hit("share-log:t", 1, clock.now));
}

TEST(MinuteCounter, EntriesOfPastMinutesAreSwept) {
  FakeClock clock;
  MinuteCounter counter;
  for (int i = 0; i < 1000; ++i) counter.hit("k" + std::to_string(i), 5, clock.now);
  EXPECT_EQ(counter.size(), 1000u);
  clock.now += 60'000;
  EXPECT_TRUE(counter.hit("fresh", 5, clock.now));
  EXPECT_EQ(counter.size(), 1u);
}

TEST(AgentLimiters, WritesAllowSixtyAMinuteAndReadsCountApart) {
  // The process-wide maps count at the caller's clock; a token id of this
  // test's own keeps it clear of others.
  const std::string id = "limits-test-token";
  const domain::Clock clock = domain::Clock::fixed(FakeClock().now);
  for (int i = 1; i <= 60; ++i) ASSERT_TRUE(agent_api::write_rate_ok(id, clock)) << i;
  EXPECT_FALSE(agent_api::write_rate_ok(id, clock));
  EXPECT_TRUE(agent_api::read_rate_ok(id, clock));
  EXPECT_TRUE(agent_api::write_rate_ok("limits-test-token-2", clock));
  // The next minute of the clock the caller passes counts afresh.
  EXPECT_TRUE(agent_api::write_rate_ok(id, domain::Clock::fixed(FakeClock().now + 60'000)));
}

TEST(LoginThrottle, FiveFailuresLockForThirtySeconds) {
  FakeClock clock;
  LoginThrottle throttle;
  for (int i = 0; i < 4; ++i) throttle.failed("a@b.cn", clock.now);
  EXPECT_TRUE(throttle.allowed("a@b.cn", clock.now).has_value());
  throttle.succeeded("a@b.cn");  // a success clears the four
  for (int i = 0; i < 4; ++i) throttle.failed("a@b.cn", clock.now);
  EXPECT_TRUE(throttle.allowed("a@b.cn", clock.now).has_value());
  throttle.failed("a@b.cn", clock.now);
  clock.now += 1'000;
  auto refused = throttle.allowed("a@b.cn", clock.now);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), error::ApiError::too_many_requests("密码错太多次了，29 秒后再试"));
  clock.now += 28'500;  // 0.5 s before the end
  EXPECT_EQ(throttle.allowed("a@b.cn", clock.now).error().message, "密码错太多次了，1 秒后再试");
  clock.now += 500;
  EXPECT_TRUE(throttle.allowed("a@b.cn", clock.now).has_value());
  EXPECT_EQ(throttle.size(), 0u);
}

TEST(LoginThrottle, CaseAndBlanksDoNotBuyMoreGuesses) {
  FakeClock clock;
  LoginThrottle throttle;
  const char* variants[] = {"a@b.cn", "A@B.CN", " a@b.cn", "a@B.cn\u3000", "\ta@b.CN "};
  for (const char* v : variants) throttle.failed(v, clock.now);
  EXPECT_FALSE(throttle.allowed("a@b.cn", clock.now).has_value());
  EXPECT_FALSE(throttle.allowed("A@b.cn", clock.now).has_value());
  EXPECT_TRUE(throttle.allowed("other@b.cn", clock.now).has_value());
}

TEST(LoginThrottle, StaysBoundedUnderManyKeys) {
  FakeClock clock;
  LoginThrottle throttle(100);
  throttle.failed("victim@b.cn", clock.now);
  for (int i = 0; i < 4; ++i) throttle.failed("victim@b.cn", clock.now);  // locked
  for (int i = 0; i < 1000; ++i) throttle.failed("x" + std::to_string(i) + "@b.cn", clock.now);
  EXPECT_LE(throttle.size(), 100u);
  // The locked key survives the flood of unlocked ones.
  EXPECT_FALSE(throttle.allowed("victim@b.cn", clock.now).has_value());
  // Idle unlocked entries go after fifteen minutes.
  clock.now += 16 * 60'000;
  throttle.failed("late@b.cn", clock.now);
  EXPECT_EQ(throttle.size(), 1u);
  // An over-long key is kept as a digest, and still counts as one key.
  std::string long_key(5000, 'z');
  for (int i = 0; i < 5; ++i) throttle.failed(long_key, clock.now);
  EXPECT_FALSE(throttle.allowed(long_key, clock.now).has_value());
  EXPECT_TRUE(LoginThrottle::key_of(long_key).starts_with("sha256:"));
}

}  // namespace
}  // namespace tamrisk::server
