// Rate limiters and the login throttle, on an injected clock.
#include <gtest/gtest.h>

#include "server/login_throttle.h"
#include "server/rate_limit.h"

namespace tamrisk::server {
namespace {

struct FakeClock {
  int64_t now = 1'700'000'000'000 - 1'700'000'000'000 % 60'000;  // a minute's start
  MsClock fn() {
    return [this] { return now; };
  }
};

TEST(MinuteCounter, LimitHoldsWithinAClockMinuteAndResetsAtTheNext) {
  FakeClock clock;
  MinuteCounter counter(clock.fn());
  for (int i = 1; i <= 120; ++i) ASSERT_TRUE(counter.hit("share-read:t", 120)) << i;
  EXPECT_FALSE(counter.hit("share-read:t", 120));
  EXPECT_FALSE(counter.hit("share-read:t", 120));  // refused hits still count
  EXPECT_TRUE(counter.hit("share-read:other", 120));
  clock.now += 59'999;  // still the same minute
  EXPECT_FALSE(counter.hit("share-read:t", 120));
  clock.now += 1;  // the minute boundary
  EXPECT_TRUE(counter.hit("share-read:t", 120));
}

TEST(MinuteCounter, LimitOneAndWindowsAlignedToTheClock) {
  FakeClock clock;
  MinuteCounter counter(clock.fn());
  clock.now += 59'000;
  EXPECT_TRUE(counter.hit("share-log:t", 1));
  EXPECT_FALSE(counter.hit("share-log:t", 1));
  clock.now += 1'000;  // one second later, but a new clock minute
  EXPECT_TRUE(counter.hit("share-log:t", 1));
}

TEST(MinuteCounter, EntriesOfPastMinutesAreSwept) {
  FakeClock clock;
  MinuteCounter counter(clock.fn());
  for (int i = 0; i < 1000; ++i) counter.hit("k" + std::to_string(i), 5);
  EXPECT_EQ(counter.size(), 1000u);
  clock.now += 60'000;
  EXPECT_TRUE(counter.hit("fresh", 5));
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
  LoginThrottle throttle(clock.fn());
  for (int i = 0; i < 4; ++i) throttle.failed("a@b.cn");
  EXPECT_TRUE(throttle.allowed("a@b.cn").has_value());
  throttle.succeeded("a@b.cn");  // a success clears the four
  for (int i = 0; i < 4; ++i) throttle.failed("a@b.cn");
  EXPECT_TRUE(throttle.allowed("a@b.cn").has_value());
  throttle.failed("a@b.cn");
  clock.now += 1'000;
  auto refused = throttle.allowed("a@b.cn");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), error::ApiError::too_many_requests("密码错太多次了，29 秒后再试"));
  clock.now += 28'500;  // 0.5 s before the end
  EXPECT_EQ(throttle.allowed("a@b.cn").error().message, "密码错太多次了，1 秒后再试");
  clock.now += 500;
  EXPECT_TRUE(throttle.allowed("a@b.cn").has_value());
  EXPECT_EQ(throttle.size(), 0u);
}

TEST(LoginThrottle, CaseAndBlanksDoNotBuyMoreGuesses) {
  FakeClock clock;
  LoginThrottle throttle(clock.fn());
  const char* variants[] = {"a@b.cn", "A@B.CN", " a@b.cn", "a@B.cn\u3000", "\ta@b.CN "};
  for (const char* v : variants) throttle.failed(v);
  EXPECT_FALSE(throttle.allowed("a@b.cn").has_value());
  EXPECT_FALSE(throttle.allowed("A@b.cn").has_value());
  EXPECT_TRUE(throttle.allowed("other@b.cn").has_value());
}

TEST(LoginThrottle, StaysBoundedUnderManyKeys) {
  FakeClock clock;
  LoginThrottle throttle(clock.fn(), 100);
  throttle.failed("victim@b.cn");
  for (int i = 0; i < 4; ++i) throttle.failed("victim@b.cn");  // locked
  for (int i = 0; i < 1000; ++i) throttle.failed("x" + std::to_string(i) + "@b.cn");
  EXPECT_LE(throttle.size(), 100u);
  // The locked key survives the flood of unlocked ones.
  EXPECT_FALSE(throttle.allowed("victim@b.cn").has_value());
  // Idle unlocked entries go after fifteen minutes.
  clock.now += 16 * 60'000;
  throttle.failed("late@b.cn");
  EXPECT_EQ(throttle.size(), 1u);
  // An over-long key is kept as a digest, and still counts as one key.
  std::string long_key(5000, 'z');
  for (int i = 0; i < 5; ++i) throttle.failed(long_key);
  EXPECT_FALSE(throttle.allowed(long_key).has_value());
  EXPECT_TRUE(LoginThrottle::key_of(long_key).starts_with("sha256:"));
}

}  // namespace
}  // namespace tamrisk::server
