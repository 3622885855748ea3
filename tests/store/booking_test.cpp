/*
 * Drives booking links, bookings and the busy-time query against a test database, with conn and
 * the task helpers coming from the fixture. A link is made with a random id and a secret token, is
 * found again by that token, and can be revoked by its owner. Where ids matter, a scripted byte
 * source replaces the default one, so clashes happen on demand.
 */
#include "store/booking.h"

#include <deque>

#include "tasks_fixture.h"

namespace tamrisk::testing {
namespace {

using domain::BookingLink;
using domain::Interval;

// An empty string passes too, so the length has to be checked separately.
bool is_lower_hex(const std::string& s) {
  return s.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Hands out scripted bytes: each draw takes the next fill value.
struct ScriptedRandom {
  // One value fills a whole buffer: 0x11 for a four-byte id gives "11111111". Once the queue is
  // empty each draw is 0x5a, which makes a source that repeats itself.
  std::deque<uint8_t> fills;
  void operator()(std::span<uint8_t> out) {
    uint8_t v = fills.empty() ? 0x5a : fills.front();
    if (!fills.empty()) fills.pop_front();
    std::fill(out.begin(), out.end(), v);
  }
};

class BookingTest : public StoreTest {};

TEST_F(BookingTest, CreateTrimsTheTitleAndMakesHexIds) {
  // The title starts with an ASCII space and the ideographic space U+3000, and both have to go.
  auto link = booking::create_link(conn, " \u3000约个时间 ", 30, 14, "u1", kNow);
  ASSERT_TRUE(link) << link.error().full_text();
  EXPECT_EQ(link->title, "约个时间");
  EXPECT_EQ(link->id.size(), 8u);
  EXPECT_EQ(link->token.size(), 24u);
  EXPECT_TRUE(is_lower_hex(link->id) && is_lower_hex(link->token));
  EXPECT_EQ(booking::link_by_token(conn, link->token).value(), *link);
  EXPECT_EQ(booking::link_by_token(conn, "nope").value(), std::nullopt);
}

TEST_F(BookingTest, IdClashIsDrawnAgain) {
  // Draws: link id, token; then a clashing id, a token, and a fresh pair.
  ScriptedRandom random{{0x11, 0x21, 0x11, 0x22, 0x12, 0x23}};
  // std::ref lets both calls draw from one queue; a copy would start again at 0x11. The first call
  // takes 0x11 and 0x21, the second loses 0x11 and 0x22 to the clash and ends with 0x12 and 0x23,
  // so the token is redrawn together with the id.
  auto first = booking::create_link(conn, "a", 30, 7, "u1", kNow, std::ref(random));
  auto second = booking::create_link(conn, "b", 30, 7, "u1", kNow, std::ref(random));
  ASSERT_TRUE(first && second) << (second ? "" : second.error().full_text());
  EXPECT_EQ(first->id, "11111111");
  EXPECT_EQ(second->id, "12121212");
  std::string token;
  for (int i = 0; i < 12; ++i) token += "23";
  EXPECT_EQ(second->token, token);

  // A source that always clashes gives up after the redraws.
  ScriptedRandom stuck{{}};
  auto a = booking::insert_booking(conn, first->id, 0, 1, "x", std::nullopt, std::nullopt, "t",
                                   kNow, std::ref(stuck));
  ASSERT_TRUE(a);
  // Both bookings want the id 5a5a5a5a, so no redraw helps and the primary key error comes
  // through.
  auto b = booking::insert_booking(conn, first->id, 0, 1, "x", std::nullopt, std::nullopt, "t",
                                   kNow, std::ref(stuck));
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().sqlite_code(), SQLITE_CONSTRAINT_PRIMARYKEY);
}

TEST_F(BookingTest, RevokeAndList) {
  auto older = booking::create_link(conn, "old", 30, 7, "u1", kNow);
  auto newer = booking::create_link(conn, "new", 60, 7, "u1", kNow + 1);
  auto others = booking::create_link(conn, "theirs", 60, 7, "u2", kNow);
  ASSERT_TRUE(older && newer && others);
  EXPECT_FALSE(booking::revoke_link(conn, older->id, "u2", kNow + 5).value());
  EXPECT_TRUE(booking::revoke_link(conn, older->id, "u1", kNow + 5).value());
  // A second revocation answers false and keeps the first time, kNow + 5.
  EXPECT_FALSE(booking::revoke_link(conn, older->id, "u1", kNow + 9).value());
  auto listed = booking::links_of(conn, "u1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].id, newer->id);
  EXPECT_EQ((*listed)[1].revoked_at, kNow + 5);
  // The token still finds a revoked link, so a caller has to look at revoked_at.
  EXPECT_EQ(booking::link_by_token(conn, older->token).value()->revoked_at, kNow + 5);
}

TEST_F(BookingTest, BookingTrimsNameAndEmailOnly) {
  ASSERT_TRUE(booking::insert_booking(conn, "l", 1, 2, "  张三 ", " a@b.c ", "  note ", "t", kNow));
  ASSERT_TRUE(booking::insert_booking(conn, "l", 3, 4, "李四", std::nullopt, std::nullopt, "t", kNow));
  auto stmt = sqlite::Statement::prepare(
      conn.conn(), "SELECT id, name, email, note FROM booking ORDER BY start_at");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get_text(0)->size(), 8u);
  EXPECT_EQ(stmt->get_text(1).value(), "张三");
  EXPECT_EQ(stmt->get_opt_text(2).value(), "a@b.c");
  EXPECT_EQ(stmt->get_opt_text(3).value(), "  note ");
  // The second booking had no email or note; both are stored as NULL, not as empty text.
  ASSERT_TRUE(stmt->step().value());
  EXPECT_EQ(stmt->get_opt_text(2).value(), std::nullopt);
  EXPECT_EQ(stmt->get_opt_text(3).value(), std::nullopt);
}

TEST_F(BookingTest, BusyIntervalsOverlapTheWindowStrictly) {
  // An overlapping task comes back with its own times, not cut to the window: "early" keeps its
  // start one hour before h9. A task that merely touches an edge, ending at h9 or starting at h18,
  // is left out.
  const int64_t h9 = kNow, h18 = kNow + 9 * kHourMs;
  add_task(make_task("early", "x", h9 - kHourMs, h9 + 30 * kMinuteMs));
  add_task(make_task("late", "x", h18 - 30 * kMinuteMs, h18 + kHourMs));
  add_task(make_task("ends-at-start", "x", h9 - kHourMs, h9));
  add_task(make_task("starts-at-end", "x", h18, h18 + kHourMs));
  add_task(make_task("no-end", "x", h9 + kHourMs));
  add_task(make_task("deleted", "x", h9 + kHourMs, h9 + 2 * kHourMs));
  // This task lies wholly inside the window, so its deletion alone keeps it out.
  ASSERT_TRUE(tasks::soft_delete(conn, "deleted"));
  auto busy = booking::busy_intervals(conn, h9, h18);
  ASSERT_TRUE(busy);
  std::sort(busy->begin(), busy->end(), [](auto& a, auto& b) { return a.start < b.start; });
  EXPECT_EQ(*busy, (std::vector<Interval>{{h9 - kHourMs, h9 + 30 * kMinuteMs},
                                          {h18 - 30 * kMinuteMs, h18 + kHourMs}}));
}

}  // namespace
}  // namespace tamrisk::testing
