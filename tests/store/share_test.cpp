// Share links and their event log, on a fixed clock.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "domain/clock.h"
#include "store/share.h"
#include "support/test_store.h"

namespace tamrisk {
namespace {

using testing::TempStore;

// Times are in milliseconds. T is only a fixed starting point; the tests depend on distances from
// it.
constexpr int64_t T = 1'700'000'000'000;
// 24 * 60 * 60 * 1000.
constexpr int64_t kDay = 86'400'000;

TEST(ShareLinks, LifetimeIsClampedToOneToThreeThousandSixHundredFiftyDays) {
  domain::ManualClock clock;
  TempStore db(clock);
  auto conn = db.write();
  // The store was given this clock before it was set, and the links still get T: the same object
  // is read at each call. The clock is declared before the store so that it outlives it.
  clock.set(T);
  struct Case {
    std::optional<int64_t> days;
    std::optional<int64_t> expires_at;
  };
  // 0 and -5 are raised to one day and 5000 is lowered to 3650. No number at all is a case of its
  // own and gives a link that does not expire.
  const Case cases[] = {
      {0, T + kDay}, {1, T + kDay}, {-5, T + kDay}, {30, T + 30 * kDay},
      {3650, T + 3650 * kDay}, {5000, T + 3650 * kDay}, {std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    auto link = share::create_token(conn, "all", std::nullopt, c.days);
    ASSERT_TRUE(link) << link.error().full_text();
    EXPECT_EQ(link->created_at, T);
    EXPECT_EQ(link->expires_at, c.expires_at) << (c.days ? *c.days : -999);
  }
}

// The shape asks for exactly 48 digits, as regex_match must cover the whole token. No task 't1' is
// made, so creating a link does not depend on the task's row.
TEST(ShareLinks, TokensAreDistinctLowerHex) {
  TempStore db;
  auto conn = db.write();
  std::set<std::string> tokens;
  std::regex shape("[0-9a-f]{48}");
  for (int i = 0; i < 20; ++i) {
    auto link = *share::create_token(conn, "task", std::string_view("t1"), std::nullopt);
    EXPECT_TRUE(std::regex_match(link.token, shape)) << link.token;
    EXPECT_EQ(link.task_id, "t1");
    tokens.insert(link.token);
  }
  EXPECT_EQ(tokens.size(), 20u);
}

TEST(ShareLinks, LiveUntilAndIncludingExpiryUnlessRevoked) {
  domain::ManualClock clock;
  TempStore db(clock);
  auto conn = db.write();
  domain::ShareToken link;
  {
    clock.set(T);
    link = *share::create_token(conn, "all", std::nullopt, 1);
  }
  {
    clock.set(T + kDay);
    auto found = share::find_by_token(conn, link.token);
    // The first test is for the call, the second for the link: an unknown or dead token is a
    // successful call with nothing in it.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, link);
  }
  {
    clock.set(T + kDay + 1);
    EXPECT_FALSE(*share::find_by_token(conn, link.token));
  }
  // Turns the clock back into the link's lifetime, so that the refusals below come from the
  // shortened token and the revocation, not from expiry.
  clock.set(T + 5);
  EXPECT_FALSE(*share::find_by_token(conn, link.token.substr(0, 47)));
  EXPECT_TRUE(*share::revoke_token(conn, link.id));
  EXPECT_FALSE(*share::find_by_token(conn, link.token));
  {
    clock.set(T + 9);
    // False means that this call changed nothing, whether the link was revoked before or, as
    // below, never existed; neither is an error.
    EXPECT_FALSE(*share::revoke_token(conn, link.id));
  }
  EXPECT_FALSE(*share::revoke_token(conn, "no-such-id"));
  auto listed = *share::list_tokens(conn);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].revoked_at, T + 5);  // the first revocation stays
}

TEST(ShareLinks, ListHoldsRevokedAndExpiredNewestFirst) {
  domain::ManualClock clock;
  TempStore db(clock);
  auto conn = db.write();
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    clock.set(T + i);
    ids.push_back(share::create_token(conn, "all", std::nullopt, 1)->id);
  }
  // The links lived one day, so all three have expired by now; revoking one must neither fail nor
  // move it in the list.
  clock.set(T + 10 * kDay);
  ASSERT_TRUE(share::revoke_token(conn, ids[1]));
  auto listed = *share::list_tokens(conn);
  ASSERT_EQ(listed.size(), 3u);
  EXPECT_EQ(listed[0].id, ids[2]);
  EXPECT_EQ(listed[1].id, ids[1]);
  EXPECT_EQ(listed[2].id, ids[0]);
}

TEST(ShareEvents, ViewPrunesEverythingOlderThanNinetyDays) {
  domain::ManualClock clock;
  TempStore db(clock);
  auto conn = db.write();
  // 90 * 86,400,000 milliseconds.
  constexpr int64_t keep = 7'776'000'000;
  const int64_t now = T + 200 * kDay;
  // One event just past the limit, one exactly on it and one recent. With "revoke" and "View"
  // there are five; "view" adds a sixth and removes the first, which leaves five again.
  for (int64_t at : {now - keep - 1, now - keep, now - 3}) {
    clock.set(at);
    ASSERT_TRUE(share::log_event(conn, "s1", "create", std::string_view("u1"), "old"));
  }
  {
    clock.set(now - 2);
    ASSERT_TRUE(share::log_event(conn, "s1", "revoke", std::string_view("u1"), ""));
    EXPECT_EQ(share::list_events(conn, 100)->size(), 4u);  // revoke never prunes
  }
  {
    clock.set(now - 1);
    ASSERT_TRUE(share::log_event(conn, "s1", "View", std::nullopt, "page"));
    EXPECT_EQ(share::list_events(conn, 100)->size(), 5u);  // nor does "View"
  }
  {
    clock.set(now);
    ASSERT_TRUE(share::log_event(conn, "s1", "view", std::nullopt, "ics"));
  }
  auto events = *share::list_events(conn, 100);
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events.back().at, now - keep);  // exactly 90 days old survives
  const auto& view = events.front();
  EXPECT_EQ(view.action, "view");
  EXPECT_EQ(view.actor_id, std::nullopt);
  EXPECT_EQ(view.note, "ics");
  EXPECT_EQ(view.share_id, "s1");
}

TEST(ShareEvents, CountIsClampedToOneToTwoHundred) {
  domain::ManualClock clock;
  TempStore db(clock);
  auto conn = db.write();
  // One event per millisecond, ten more than the upper limit, so the newest stands at T + 209.
  for (int i = 0; i < 210; ++i) {
    clock.set(T + i);
    ASSERT_TRUE(share::log_event(conn, "s", "create", std::nullopt, ""));
  }
  EXPECT_EQ(share::list_events(conn, 0)->size(), 1u);
  EXPECT_EQ(share::list_events(conn, -3)->size(), 1u);
  EXPECT_EQ(share::list_events(conn, 1000)->size(), 200u);
  auto newest = *share::list_events(conn, 2);
  EXPECT_EQ(newest[0].at, T + 209);
  EXPECT_EQ(newest[1].at, T + 208);
}

}  // namespace
}  // namespace tamrisk
