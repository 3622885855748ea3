// A team's weekly meeting in the real program, started headless in a zone
// with daylight-saving changes: the public booking page never offers a slot
// over one of its occurrences, a booking there is refused under the writer,
// and the export and a share link's feed carry it as a series that two
// independent iCalendar readers expand to the same occurrences, without the
// one that was detached (which is a task of its own).
#include <gtest/gtest.h>

#include <ctime>

#include "domain/clock.h"
#include "domain/ids.h"
#include "json/reader.h"
#include "process_support.h"
#include "program_store.h"
#include "store/auth.h"
#include "store/auth_session.h"
#include "store/members.h"
#include "store/pool.h"
#include "store/tasks.h"
#include "support/ics_readers.h"
#include "support/local_zone.h"

using namespace process_test;
namespace tk = tamrisk;

namespace {

constexpr const char* kZone = "Europe/Berlin";
constexpr int64_t kHour = 3'600'000;

// The instant of the local date `days` days after `base`'s date, at h:00.
int64_t local_day_at(int64_t base, int days, int h) {
  const std::time_t t = static_cast<std::time_t>(base / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_mday += days;
  tm.tm_hour = h;
  tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

int weekday_of(int64_t at) {
  const std::time_t t = static_cast<std::time_t>(at / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_wday;
}

tk::json::Value parsed(const tk::testing::HttpReply& reply) {
  auto value = tk::json::parse(reply.body);
  EXPECT_TRUE(value.has_value()) << reply.status << " " << reply.body;
  return value ? std::move(*value) : tk::json::Value{};
}

struct Desk {
  std::string session;
  std::string meeting_id;
};

// The data folder as the program will find it: an owner with a session and
// the weekly meeting, first held last week's Monday 10:00–11:00.
Desk prepare(const ProgramRun& run, int64_t first) {
  auto store = open_program_store(run, "protect.key");
  EXPECT_TRUE(store) << store.error().full_text();
  auto conn = tk::pool::write_conn(*store).value();
  const int64_t now = tk::domain::Clock::system().now_ms();
  auto owner = tk::auth::create_user(conn, "owner@example.com", "主人", "password1", true, now).value();
  // A member of the team, so the program writes no demo calendar.
  EXPECT_TRUE(tk::members::find_or_create_named(conn, "主人"));
  Desk desk;
  desk.session = tk::auth::create_session(conn, owner.id, now, 86'400'000).value();
  tk::domain::Task meeting;
  meeting.id = tk::domain::new_id();
  meeting.title = "团队周会";
  meeting.start_at = first;
  meeting.end_at = first + kHour;
  meeting.kind = tk::domain::TaskKind::Meeting;
  meeting.visibility = tk::domain::Visibility::Shared;
  meeting.recurring_rule = "weekly:1";
  meeting.created_by = owner.id;
  meeting.created_at = meeting.updated_at = now;
  EXPECT_TRUE(tk::tasks::insert(conn, meeting));
  desk.meeting_id = meeting.id;
  return desk;
}

bool overlaps(const std::pair<int64_t, int64_t>& slot, int64_t start, int64_t end) {
  return slot.first < end && slot.second > start;
}

}  // namespace

TEST(RepeatsProgram, BookingAndFeedsSeeEveryOccurrenceOfAWeeklyMeeting) {
  tk::testing::LocalZone zone(kZone);
  const int64_t now = tk::domain::Clock::system().now_ms();
  const int monday_back = (weekday_of(now) + 6) % 7;
  // Mondays 10:00 from last week's on: [0] last week, [1] this week, [2] the
  // next (detached and moved to its Tuesday 15:00), [3] the one after.
  std::vector<int64_t> mondays;
  for (int week = 0; week < 5; ++week) mondays.push_back(local_day_at(now, 7 * (week - 1) - monday_back, 10));
  const int64_t detached = mondays[2];
  const int64_t moved_to = local_day_at(detached, 1, 15);

  ProgramRun run;
  const Desk desk = prepare(run, mondays[0]);
  run.set_env("TZ", kZone);
  run.start_and_wait();
  const std::string address = run.bound_address();
  ASSERT_FALSE(address.empty()) << run.log();
  auto call = [&](const std::string& method, const std::string& path, const std::string& body = {},
                  bool signed_in = true) {
    return tk::testing::http_json(address, method, path, body, signed_in ? desk.session : "");
  };

  // The page moves one occurrence: detach it, then give the copy its time.
  auto copy = parsed(call("POST", "/api/tasks/" + desk.meeting_id + "/detach",
                          "{\"startAt\":" + std::to_string(detached) + "}"));
  const std::string copy_id = copy.find("id")->as_string();
  ASSERT_EQ(call("PATCH", "/api/tasks/" + copy_id,
                 "{\"startAt\":" + std::to_string(moved_to) + ",\"endAt\":" + std::to_string(moved_to + kHour) + "}")
                .status,
            200);

  // A 60-minute booking link over three weeks.
  auto link = parsed(call("POST", "/api/booking-links", R"({"title":"咨询","durationMin":60,"daysAhead":21})"));
  const std::string token = link.find("link")->find("token")->as_string();
  auto info = parsed(call("GET", "/api/book/" + token, {}, false));
  std::vector<std::pair<int64_t, int64_t>> slots;
  for (const auto& slot : info.find("slots")->as_array())
    slots.emplace_back(*slot.find("start")->integer(), *slot.find("end")->integer());
  ASSERT_FALSE(slots.empty());
  auto offered = [&](int64_t start) {
    return std::any_of(slots.begin(), slots.end(), [&](const auto& s) { return s.first == start; });
  };
  for (int64_t monday : mondays) {
    if (monday == detached) continue;
    for (const auto& slot : slots)
      EXPECT_FALSE(overlaps(slot, monday, monday + kHour))
          << "a slot from " << slot.first << " overlaps the meeting at " << monday;
  }
  const int64_t after = mondays[3];
  EXPECT_TRUE(offered(after - kHour));
  EXPECT_FALSE(offered(after - kHour / 2));
  EXPECT_FALSE(offered(after));
  EXPECT_TRUE(offered(after + kHour));
  // The detached occurrence left its Monday free and took its Tuesday.
  EXPECT_TRUE(offered(detached));
  for (const auto& slot : slots) EXPECT_FALSE(overlaps(slot, moved_to, moved_to + kHour));

  // The booking's own check under the writer refuses the meeting's hour.
  auto refused = call("POST", "/api/book/" + token,
                      "{\"startAt\":" + std::to_string(after) + ",\"name\":\"访客\"}", false);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, R"({"error":"这个时间已经不可约了，刷新一下换个时段"})");
  EXPECT_EQ(call("POST", "/api/book/" + token,
                 "{\"startAt\":" + std::to_string(after + kHour) + ",\"name\":\"访客\"}", false)
                .status,
            200);

  // Both feeds, read back by both readers over the five weeks.
  auto share = parsed(call("POST", "/api/share", R"({"scope":"all"})"));
  const std::string feeds[] = {call("GET", "/api/export.ics").body,
                               call("GET", share.find("icsPath")->as_string(), {}, false).body};
  const std::set<int64_t> want = {mondays[0], mondays[1], mondays[3], mondays[4]};
  const int64_t from = mondays[0] - 10 * kHour, to = mondays[4] + kHour;
  for (const std::string& feed : feeds) {
    ASSERT_NE(feed.find("RRULE:FREQ=WEEKLY"), std::string::npos) << feed;
    for (const char* reader : {"python", "icaljs"}) {
      SCOPED_TRACE(reader);
      const auto reading = tk::testing::read_feed_with(reader, feed, from, to);
      EXPECT_TRUE(reading.recurring.contains(desk.meeting_id + "@tamrisk")) << feed;
      EXPECT_EQ(reading.starts_of(desk.meeting_id + "@tamrisk"), want) << feed;
      EXPECT_EQ(reading.starts_of(copy_id + "@tamrisk"), std::set<int64_t>{moved_to}) << feed;
    }
  }
  EXPECT_EQ(run.stop(), 0) << run.log();
}

// The page learns which occurrences were taken out of the series it shows
// (deleted or detached on their own) from the range's taken-out starts: only
// of series the caller may see, only those in the range, and a range it
// cannot read is refused with the API's usual texts.
TEST(RepeatsProgram, TheTakenOutStartsOfARangeFollowWhatTheListShows) {
  tk::testing::LocalZone zone(kZone);
  const int64_t now = tk::domain::Clock::system().now_ms();
  const int monday_back = (weekday_of(now) + 6) % 7;
  std::vector<int64_t> mondays;
  for (int week = 0; week < 5; ++week) mondays.push_back(local_day_at(now, 7 * (week - 1) - monday_back, 10));

  ProgramRun run;
  Desk desk = prepare(run, mondays[0]);
  // A second account with a private daily series, one of its days skipped.
  std::string other_session, private_id;
  const int64_t private_first = local_day_at(mondays[0], 1, 8);
  const int64_t private_skipped = local_day_at(private_first, 2, 8);
  {
    auto store = open_program_store(run, "protect.key");
    ASSERT_TRUE(store) << store.error().full_text();
    auto conn = tk::pool::write_conn(*store).value();
    auto other = tk::auth::create_user(conn, "other@example.com", "别人", "password1", false, now).value();
    other_session = tk::auth::create_session(conn, other.id, now, 86'400'000).value();
    tk::domain::Task own;
    own.id = private_id = tk::domain::new_id();
    own.title = "私事";
    own.start_at = private_first;
    own.end_at = private_first + kHour;
    own.visibility = tk::domain::Visibility::Private;
    own.recurring_rule = "daily:1";
    own.created_by = other.id;
    own.created_at = own.updated_at = now;
    ASSERT_TRUE(tk::tasks::insert(conn, own));
    ASSERT_TRUE(tk::tasks::skip_occurrence(conn, own.id, private_skipped, now));
  }
  run.set_env("TZ", kZone);
  run.start_and_wait();
  const std::string address = run.bound_address();
  ASSERT_FALSE(address.empty()) << run.log();
  auto call = [&](const std::string& method, const std::string& path, const std::string& session,
                  const std::string& body = {}) {
    return tk::testing::http_json(address, method, path, body, session);
  };
  auto detach = [&](int64_t start) {
    auto copy = parsed(call("POST", "/api/tasks/" + desk.meeting_id + "/detach", desk.session,
                            "{\"startAt\":" + std::to_string(start) + "}"));
    return copy.find("id")->as_string();
  };
  // The owner moves one Monday's meeting to its Tuesday, deletes the next
  // Monday's, and detaches the last one, which lies after the range.
  const std::string moved = detach(mondays[2]);
  const int64_t moved_to = local_day_at(mondays[2], 1, 15);
  ASSERT_EQ(call("PATCH", "/api/tasks/" + moved, desk.session,
                 "{\"startAt\":" + std::to_string(moved_to) + ",\"endAt\":" + std::to_string(moved_to + kHour) + "}")
                .status,
            200);
  ASSERT_EQ(call("DELETE", "/api/tasks/" + detach(mondays[3]), desk.session).status, 200);
  detach(mondays[4]);

  const std::string range = "?from=" + std::to_string(mondays[0] - kHour) + "&to=" + std::to_string(mondays[4]);
  const std::string meeting_row = "{\"starts\":[" + std::to_string(mondays[2]) + "," +
                                  std::to_string(mondays[3]) + "],\"taskId\":\"" + desk.meeting_id + "\"}";
  const std::string private_row =
      "{\"starts\":[" + std::to_string(private_skipped) + "],\"taskId\":\"" + private_id + "\"}";
  auto owner = call("GET", "/api/tasks/taken-out" + range, desk.session);
  EXPECT_EQ(owner.status, 200);
  EXPECT_EQ(owner.body, "[" + meeting_row + "]") << "another account's private series stays hidden";
  auto other = call("GET", "/api/tasks/taken-out" + range, other_session);
  EXPECT_EQ(other.status, 200);
  EXPECT_EQ(other.body, "[" + meeting_row + "," + private_row + "]");
  // A range after every taken-out start answers no row.
  EXPECT_EQ(call("GET", "/api/tasks/taken-out?from=" + std::to_string(mondays[4] + kHour) +
                            "&to=" + std::to_string(mondays[4] + 100 * kHour),
                 desk.session)
                .body,
            "[]");

  struct Refusal {
    std::string query;
    std::string session;
    int status;
    std::string body;
  } refusals[] = {
      {range, "", 401, R"({"error":"请先登录"})"},
      {"?from=abc&to=5", desk.session, 400, "Failed to deserialize query string: from: invalid digit found in string"},
      {"?from=5", desk.session, 400, "Failed to deserialize query string: missing field `to`"},
      {"?from=5&to=5", desk.session, 400, R"({"error":"to 必须晚于 from"})"},
      {"?from=9&to=5", desk.session, 400, R"({"error":"to 必须晚于 from"})"},
  };
  for (const auto& r : refusals) {
    auto answer = call("GET", "/api/tasks/taken-out" + r.query, r.session);
    EXPECT_EQ(answer.status, r.status) << r.query;
    EXPECT_EQ(answer.body, r.body) << r.query;
  }
  EXPECT_EQ(run.stop(), 0) << run.log();
}
