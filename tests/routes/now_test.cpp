// The current-time view: the three buckets around the caller's local
// midnight, which tasks are open, who sees them, and the query's limits.
#include <gtest/gtest.h>

#include <limits>

#include "routes/now.h"
#include "support/task_api.h"

namespace tamrisk::routes {
namespace {

using domain::TaskStatus;
using domain::Visibility;
using testing::TaskApi;
using testing::TaskDraft;

constexpr int64_t kDay = 86'400'000;
constexpr int64_t kMinute = 60'000;
// 2024-01-01 16:00 UTC, midnight of 2 January at UTC+8.
constexpr int64_t kMidnight8 = 1'704'124'800'000;

// Holds the titles in the order of the answer. The defaulted comparison goes element by element,
// so a wrong order fails as well as a wrong bucket.
struct Buckets {
  std::vector<std::string> overdue, today, week;
  bool operator==(const Buckets&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it for failure messages, so it has
// to stay in the namespace of Buckets.
void PrintTo(const Buckets& b, std::ostream* os) {
  auto list = [&](const std::vector<std::string>& v) {
    *os << "[";
    for (const auto& s : v) *os << s << " ";
    *os << "]";
  };
  list(b.overdue);
  list(b.today);
  list(b.week);
}

class Now : public TaskApi, public ::testing::Test {
 protected:
  // Fetches the view and reduces each task to its title.
  Buckets agenda(const std::string& query, const std::string& token) {
    auto r = call("GET", "/api/now" + query, {}, token);
    EXPECT_EQ(r.status, 200) << r.body;
    auto decoded = json::decode<domain::Agenda>(r.body);
    EXPECT_TRUE(decoded) << r.body;
    Buckets out;
    // EXPECT does not stop the function, so a body that could not be decoded must be caught here
    // before it is dereferenced. The empty buckets then fail the caller's comparison too.
    if (!decoded) return out;
    for (const auto& t : decoded->overdue) out.overdue.push_back(t.title);
    for (const auto& t : decoded->today) out.today.push_back(t.title);
    for (const auto& t : decoded->week) out.week.push_back(t.title);
    return out;
  }
};

TEST_F(Now, BucketsFollowTheLocalMidnight) {
  put(TaskDraft().titled("15:59").at(kMidnight8 - kMinute));
  put(TaskDraft().titled("16:00").at(kMidnight8));
  put(TaskDraft().titled("next day").at(kMidnight8 + kDay));
  // The last millisecond of the week, which covers seven local days with today as the first. The
  // task after it starts exactly at the end and falls in no bucket.
  put(TaskDraft().titled("sixth day").at(kMidnight8 + 7 * kDay - 1));
  put(TaskDraft().titled("a week on").at(kMidnight8 + 7 * kDay));
  // Ends tomorrow but is overdue all the same: the start decides the bucket. It is stored last and
  // expected first, so the answer is ordered by start and not by insertion.
  put(TaskDraft().titled("long ago").at(kMidnight8 - 400 * kDay, kMidnight8 + kDay));
  using V = std::vector<std::string>;
  const std::string now = std::to_string(kMidnight8 + 30 * kMinute);  // 16:30 UTC
  struct Case {
    std::string query;
    Buckets expected;
  } cases[] = {
      {"?tz=480&now=" + now, {V{"long ago", "15:59"}, V{"16:00"}, V{"next day", "sixth day"}}},
      {"?now=" + now, {V{"long ago", "15:59"}, V{"16:00"}, V{"next day", "sixth day"}}},  // 480 by default
      // UTC: today began at 00:00 UTC on 1 January, and the week ends 16 hours
      // before the UTC+8 one.
      {"?tz=0&now=" + now, {V{"long ago"}, V{"15:59", "16:00"}, V{"next day"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(agenda(c.query, bob), c.expected) << c.query;
}

// Review counts as open, done does not, and a task without a start or one that was deleted is left
// out.
TEST_F(Now, OnlyOpenStartedTasksCount) {
  const int64_t at = kMidnight8 + kMinute;
  put(TaskDraft().titled("todo").at(at).in(TaskStatus::Todo));
  put(TaskDraft().titled("doing").at(at).in(TaskStatus::Doing));
  put(TaskDraft().titled("review").at(at).in(TaskStatus::Review));
  put(TaskDraft().titled("done").at(at).in(TaskStatus::Done));
  put(TaskDraft().titled("no start"));
  auto gone = put(TaskDraft().titled("deleted").at(at));
  ASSERT_EQ(call("DELETE", "/api/tasks/" + gone, {}, bob).status, 200);
  auto got = agenda("?now=" + std::to_string(at), bob);
  // The three tasks start at the same instant, so their order in the answer is not something to
  // rely on; sorting takes it out of the comparison.
  std::ranges::sort(got.today);
  EXPECT_EQ(got, (Buckets{{}, {"doing", "review", "todo"}, {}}));
}

// A private task is shown to its creator alone, but a private task with no creator is shown to
// everyone, the viewer included. The starts lie one millisecond apart to fix the order of the
// titles.
TEST_F(Now, EachCallerSeesTheirOwn) {
  const int64_t at = kMidnight8 + kMinute;
  put(TaskDraft().titled("alice private").at(at).seen(Visibility::Private).made_by(alice_id()));
  put(TaskDraft().titled("nobody private").at(at + 1).seen(Visibility::Private));
  put(TaskDraft().titled("alice shared").at(at + 2).made_by(alice_id()));
  const std::string q = "?now=" + std::to_string(at);
  using V = std::vector<std::string>;
  EXPECT_EQ(agenda(q, alice).today, (V{"alice private", "nobody private", "alice shared"}));
  EXPECT_EQ(agenda(q, bob).today, (V{"nobody private", "alice shared"}));
  EXPECT_EQ(agenda(q, vera).today, (V{"nobody private", "alice shared"}));
}

TEST_F(Now, EmptyCalendarAndBeforeTheEpoch) {
  auto r = call("GET", "/api/now", {}, bob);
  EXPECT_EQ(r.body, R"({"overdue":[],"today":[],"week":[]})");
  // Floor, not truncation: an instant before 1970 still has a midnight before it.
  const int64_t before_epoch = -kDay - 5 * kMinute;  // 30 Dec 1969, 23:55 UTC
  // Now is minus one day and five minutes. Rounding down gives day -2, whose midnight is this
  // task's start. Truncation would give day -1, a midnight later than now, and this task would be
  // overdue instead of today.
  put(TaskDraft().titled("that midnight").at(-2 * kDay));
  put(TaskDraft().titled("before it").at(-2 * kDay - 1));
  auto got = agenda("?tz=0&now=" + std::to_string(before_epoch), bob);
  EXPECT_EQ(got, (Buckets{{"before it"}, {"that midnight"}, {}}));
}

TEST_F(Now, QueryLimits) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Case {
    std::string query;
    int status;
  } cases[] = {
      {"?tz=abc", 400},
      {"?now=1.5", 400},
      {"?tz=99999999999", 400},  // not a 32-bit number
      {"?other=1", 200},
      {"?now=" + std::to_string(kMax), 400},
      {"?now=" + std::to_string(kMin), 400},
      {"?tz=2147483647&now=0", 200},
      {"?tz=-2147483648&now=0", 200},
      {"?tz=2147483647&now=" + std::to_string(kMax - 9 * kDay), 400},
  };
  for (const auto& c : cases) {
    auto r = call("GET", "/api/now" + c.query, {}, bob);
    EXPECT_EQ(r.status, c.status) << c.query << " → " << r.body;
    // A 400 for text that is not a number need not have a JSON body, so the message is compared
    // only when the body is an object.
    if (c.status == 400 && r.body.starts_with("{")) {
      EXPECT_EQ(error_of(r), "now 或 tz 超出可计算的范围");
    }
  }
  // The exact limits: eight days must remain between the instant and either end of the 64-bit
  // range. In the last call the offset of -480 minutes shifts the instant to one millisecond below
  // kMin plus eight days, which is refused.
  EXPECT_TRUE(check_week_reckoning(kMax - 8 * kDay, 0));
  EXPECT_FALSE(check_week_reckoning(kMax - 8 * kDay + 1, 0));
  EXPECT_TRUE(check_week_reckoning(kMin + 8 * kDay + 480 * kMinute, 480));
  EXPECT_FALSE(check_week_reckoning(kMin + 8 * kDay + 480 * kMinute - 1, -480));
}

// With no accounts a caller has no identity to match a creator with, so a private task that names
// one stays out of the view.
TEST(NowFirstRun, WithoutAccountsPrivateTasksOfACreatorStayHidden) {
  testing::ApiFixture bare;
  {
    auto conn = bare.db.write();
    domain::Task hidden;
    hidden.id = "h";
    hidden.title = "hidden";
    hidden.start_at = kMidnight8;
    hidden.created_by = "someone";
    hidden.visibility = Visibility::Private;
    ASSERT_TRUE(tasks::insert(conn, hidden).has_value());
    // The same record is stored again with the same creator and start; besides id and title only
    // the visibility differs, so that is what decides between hidden and shown.
    hidden.id = "s";
    hidden.title = "shown";
    hidden.visibility = Visibility::Public;
    ASSERT_TRUE(tasks::insert(conn, hidden).has_value());
  }
  auto r = bare.call("GET", "/api/now?now=" + std::to_string(kMidnight8));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.body.find("hidden"), std::string::npos);
  EXPECT_NE(r.body.find("shown"), std::string::npos);
}

}  // namespace
}  // namespace tamrisk::routes
