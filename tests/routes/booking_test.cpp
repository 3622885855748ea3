// Booking links and the public booking routes, through the assembled router
// over a temporary store. Times are pinned with the store's clock and the
// machine's time zone; expected slots are spelled as local wall times read
// back through the C library, independently of the slot code's own reckoning.
#include "routes/booking.h"

#include <gtest/gtest.h>

#include <ctime>

#include "domain/clock.h"
#include "store/tasks.h"
#include "support/local_zone.h"
#include "support/task_rows.h"
#include "support/test_sql.h"
#include "support/api_fixture.h"

namespace tamrisk::booking_api {
namespace {

using std::chrono::year_month_day;
using testing::ApiFixture;
using testing::LocalZone;
namespace chrono = std::chrono;

// Takes the days since 1970 times 86400, adds the time of day and turns seconds into milliseconds.
// The cast makes the reckoning 64-bit, since milliseconds for 2026 are about 1.8e12. As an
// example, utc(2026, 12, 14, 1) is 09:00 that day in Shanghai.
int64_t utc(int y, unsigned m, unsigned d, int h, int min = 0) {
  const chrono::sys_days day{chrono::year{y} / chrono::month{m} / chrono::day{d}};
  return (static_cast<int64_t>(day.time_since_epoch().count()) * 86'400 + h * 3600 + min * 60) *
         1000;
}

// "MM-DD HH:MM" of an instant in the machine's zone.
std::string wall(int64_t ms) {
  // Seconds and milliseconds are dropped, so a start that is off by less than a minute can look
  // right here. Tests that need the exact instant compare the number.
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  // Uses the process's zone, so the text is right only while the test's LocalZone is in force.
  localtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%m-%d %H:%M", &tm);
  return text;
}

using testing::local_instant;

// A fresh workspace with an owner and an editor, its clock standing at `now`
// before they are made, so their sessions fit the clock.
class Desk {
 public:
  explicit Desk(int64_t now) {
    api.clock.set(now);
    owner = api.sign_up("owner@example.com", true);
    other = api.sign_up("other@example.com", false, "editor");
  }

  // Returns the token, which the public routes take. The link's id, needed for revoking, has to be
  // read from the owner's list. The title is pasted into the JSON as it stands, so it must need no
  // escaping.
  std::string make_link(int duration, int days, const std::string& title = "咨询") {
    auto answer = api.call("POST", "/api/booking-links",
                           "{\"title\":\"" + title + "\",\"durationMin\":" +
                               std::to_string(duration) + ",\"daysAhead\":" + std::to_string(days) +
                               "}",
                           owner);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return ApiFixture::body_json(answer)["link"]["token"].as_string();
  }

  std::vector<int64_t> slot_starts(const std::string& token) {
    auto answer = api.call("GET", "/api/book/" + token);
    EXPECT_EQ(answer.status, 200) << answer.body;
    std::vector<int64_t> starts;
    // The parsed body needs a name: the loop below walks an array inside it, and a temporary could
    // be gone before the first pass.
    auto body = ApiFixture::body_json(answer);
    for (const auto& slot : body["slots"].as_array()) starts.push_back(*slot.find("start")->integer());
    return starts;
  }

  // The task is private and made by the other user, not by the link's owner. The slot tables still
  // expect it to block time, so neither visibility nor creator excuses a task.
  std::string add_task(int64_t start, std::optional<int64_t> end, bool all_day = false,
                       bool deleted = false) {
    testing::TaskDraft draft = testing::TaskDraft()
                                   .titled("任务")
                                   .at(start, end)
                                   .seen(domain::Visibility::Private)
                                   .made_by(api.user_ids["other@example.com"]);
    draft.all_day = all_day;
    const std::string id = testing::put_task(api.db, draft);
    if (deleted) {
      // The task is inserted live and then deleted through the store, so the row stays present
      // with its deletion mark.
      auto conn = api.db.write();
      EXPECT_TRUE(tasks::soft_delete(conn, id).value());
    }
    return id;
  }

  // Sends no session, since visitors book without an account.
  server::Response book(const std::string& token, const std::string& body) {
    return api.call("POST", "/api/book/" + token, body);
  }

  ApiFixture api;
  std::string owner;
  std::string other;
};

TEST(LocalDayHour, FollowsTheZoneThroughDaylightSavingChanges) {
  // Berlin is at UTC+1 on 28 March and at UTC+2 from the 29th, so 09:00 is 08:00 UTC on one day
  // and 07:00 UTC on the next. New York's 01:00 on 1 November is first reached at UTC-4, giving
  // 05:00 UTC, while 09:00 a day later is at UTC-5, giving 14:00 UTC.
  struct Case {
    const char* zone;
    year_month_day date;
    int hour;
    int64_t expected;
  } cases[] = {
      {"Asia/Shanghai", {chrono::year{2026}, chrono::month{12}, chrono::day{14}}, 9, utc(2026, 12, 14, 1)},
      // Clocks forward at 02:00: the missing hour is read as UTC.
      {"Europe/Berlin", {chrono::year{2026}, chrono::month{3}, chrono::day{29}}, 2, utc(2026, 3, 29, 2)},
      {"Europe/Berlin", {chrono::year{2026}, chrono::month{3}, chrono::day{29}}, 9, utc(2026, 3, 29, 7)},
      {"Europe/Berlin", {chrono::year{2026}, chrono::month{3}, chrono::day{28}}, 9, utc(2026, 3, 28, 8)},
      // Clocks back at 03:00: 02:00 happens twice, the earlier one counts.
      {"Europe/Berlin", {chrono::year{2026}, chrono::month{10}, chrono::day{25}}, 2, utc(2026, 10, 25, 0)},
      {"America/New_York", {chrono::year{2026}, chrono::month{3}, chrono::day{8}}, 2, utc(2026, 3, 8, 2)},
      {"America/New_York", {chrono::year{2026}, chrono::month{11}, chrono::day{1}}, 1, utc(2026, 11, 1, 5)},
      {"America/New_York", {chrono::year{2026}, chrono::month{11}, chrono::day{2}}, 9, utc(2026, 11, 2, 14)},
  };
  for (const auto& c : cases) {
    // local_day_hour_ms is told no zone and takes the machine's, so the zone has to be set before
    // the call, anew for each case.
    LocalZone zone(c.zone);
    EXPECT_EQ(local_day_hour_ms(c.date, c.hour), c.expected)
        << c.zone << " " << static_cast<int>(c.date.year()) << "-"
        << static_cast<unsigned>(c.date.month()) << "-" << static_cast<unsigned>(c.date.day())
        << " " << c.hour;
  }
}

TEST(Booking, SlotTablesOfAWorkingWeekInShanghai) {
  LocalZone zone("Asia/Shanghai");
  // With the defaults, {9, 30, 10, 0} is an ordinary task from 09:30 to 10:00. A table row spells
  // out the flags only to make it open-ended, all-day or deleted.
  struct Busy {
    int h1, m1, h2, m2;
    bool has_end = true;
    bool all_day = false;
    bool deleted = false;
  };
  // Slots lie between 09:00 and 18:00 on working days, and a meeting must end by 18:00, so two
  // hours can start no later than 16:00. After a task the row restarts at the task's end: one
  // ending at 10:10 gives 10:10, 10:40 and so on to 17:10. A deleted task or one without an end
  // blocks nothing, while an all-day task blocks the whole day.
  struct Case {
    const char* name;
    // The view time cuts off starts that come too soon. At 16:55 the 17:30 slot, 35 minutes ahead,
    // is still offered; at 17:05, when it is 25 minutes ahead, it is not.
    int view_day, view_hour, view_min;  // December 2026; the 14th is a Monday
    // Starts are 30 minutes apart whatever the duration, so a 15-minute link offers no more of
    // them per day than a 30-minute one. The day count includes weekends: Friday plus five days
    // gives three working days, 3 * 18 = 54 slots.
    int duration, days;
    std::vector<Busy> busy;  // on the 14th
    // The list stops at 200. In the last case eleven working days give 11 * 18 = 198 slots, and
    // 09:00 and 09:30 on the 29th fill it up.
    size_t count;
    std::vector<std::string> first;  // the first slots
    std::string last;
  } cases[] = {
      {"empty day", 14, 8, 0, 30, 1, {}, 18, {"12-14 09:00", "12-14 09:30"}, "12-14 17:30"},
      {"late afternoon", 14, 17, 5, 30, 1, {}, 0, {}, ""},
      {"just before five", 14, 16, 55, 30, 1, {}, 1, {"12-14 17:30"}, "12-14 17:30"},
      {"two hours", 14, 8, 0, 120, 1, {}, 15, {"12-14 09:00", "12-14 09:30"}, "12-14 16:00"},
      {"task to 10:10", 14, 8, 0, 30, 1, {{9, 0, 10, 10}}, 15, {"12-14 10:10", "12-14 10:40"},
       "12-14 17:10"},
      {"short gap kept", 14, 8, 0, 30, 1, {{9, 30, 10, 0}}, 17, {"12-14 09:00", "12-14 10:00"},
       "12-14 17:30"},
      {"short gap dropped", 14, 8, 0, 60, 1, {{9, 30, 10, 0}}, 15, {"12-14 10:00"}, "12-14 17:00"},
      {"deleted task", 14, 8, 0, 30, 1, {{9, 0, 18, 0, true, false, true}}, 18, {"12-14 09:00"},
       "12-14 17:30"},
      {"all-day task", 14, 8, 0, 30, 1, {{9, 0, 18, 0, true, true}}, 0, {}, ""},
      {"no end", 14, 8, 0, 30, 1, {{9, 0, 0, 0, false}}, 18, {"12-14 09:00"}, "12-14 17:30"},
      {"saturday", 19, 8, 0, 30, 1, {}, 0, {}, ""},
      {"friday to tuesday", 18, 8, 0, 30, 5, {}, 54, {"12-18 09:00"}, "12-22 17:30"},
      {"cap", 14, 8, 0, 15, 60, {}, 200, {"12-14 09:00"}, "12-29 09:30"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Desk per case means a new store, so the busy tasks of one row cannot block the next.
    Desk desk(local_instant(2026, 12, c.view_day, c.view_hour, c.view_min));
    for (const auto& b : c.busy)
      desk.add_task(local_instant(2026, 12, 14, b.h1, b.m1),
               b.has_end ? std::optional<int64_t>(local_instant(2026, 12, 14, b.h2, b.m2)) : std::nullopt,
               b.all_day, b.deleted);
    auto starts = desk.slot_starts(desk.make_link(c.duration, c.days));
    // Has to be an ASSERT, because the loop below indexes as many starts as the row lists.
    ASSERT_EQ(starts.size(), c.count);
    for (size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(wall(starts[i]), c.first[i]);
    // back() on an empty vector is undefined, and the rows without slots leave last empty.
    if (!starts.empty()) {
      EXPECT_EQ(wall(starts.back()), c.last);
    }
    EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
  }
}

// The clocks change on the weekend between the two working days. A step of 72 hours from Friday
// 09:00 in Berlin, 08:00 UTC, would land on Monday at 10:00 local time, so the days must be
// counted by the calendar.
TEST(Booking, SlotsStepCivilDaysAcrossDaylightSavingChanges) {
  struct Case {
    const char* zone;
    int y, m, d;  // a Friday, viewed at 08:00 local
    // The expected instant is spelled in UTC, so it does not depend on the conversion under test.
    int64_t monday_first;
  } cases[] = {
      {"Europe/Berlin", 2026, 3, 27, utc(2026, 3, 30, 7)},
      {"America/New_York", 2026, 10, 30, utc(2026, 11, 2, 14)},
      {"America/New_York", 2026, 3, 6, utc(2026, 3, 9, 13)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.zone);
    LocalZone zone(c.zone);
    Desk desk(local_instant(c.y, c.m, c.d, 8));
    auto starts = desk.slot_starts(desk.make_link(30, 4));
    // Four days from a Friday hold two working days of 18 slots, so index 18 is Monday's first
    // start and index 35 its last.
    ASSERT_EQ(starts.size(), 36u);
    EXPECT_EQ(starts[0], local_instant(c.y, c.m, c.d, 9));
    EXPECT_EQ(starts[18], c.monday_first);
    EXPECT_EQ(wall(starts[18]).substr(6), "09:00");
    EXPECT_EQ(wall(starts[35]).substr(6), "17:30");
  }
}

TEST(Booking, BookingAnExactSlotMakesTheTaskAndTheRowOnce) {
  LocalZone zone("Asia/Shanghai");
  Desk desk(local_instant(2026, 12, 14, 8));
  const std::string token = desk.make_link(45, 3, "面谈");
  const int64_t start = local_instant(2026, 12, 14, 10);

  // One millisecond beside a real slot is refused, so a booking must name an offered start
  // exactly.
  auto off = desk.book(token, "{\"startAt\":" + std::to_string(start + 1) + ",\"name\":\"李雷\"}");
  EXPECT_EQ(off.status, 400);
  EXPECT_EQ(ApiFixture::body_json(off)["error"].as_string(), "这个时间已经不可约了，刷新一下换个时段");

  const std::string body = "{\"startAt\":" + std::to_string(start) +
                           ",\"name\":\"  李雷 \",\"email\":\" li@example.com \",\"note\":\" 谈合同 \"}";
  auto first = desk.book(token, body);
  ASSERT_EQ(first.status, 200) << first.body;
  // The end comes from the link's 45 minutes, as the visitor sends just a start.
  EXPECT_EQ(first.body, "{\"endAt\":" + std::to_string(start + 45 * 60'000) +
                            ",\"ok\":true,\"startAt\":" + std::to_string(start) +
                            ",\"title\":\"面谈 · 李雷\"}");
  // The first booking's task now occupies the time, so repeating the request finds the slot gone
  // and gets the same text as the start that was off.
  auto again = desk.book(token, body);
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(ApiFixture::body_json(again)["error"].as_string(), "这个时间已经不可约了，刷新一下换个时段");

  auto conn = desk.api.db.read();
  // Three requests have been made and one was accepted. The check is an ASSERT because the queries
  // below expect a single row.
  ASSERT_EQ(testing::scalar_i64(conn, "SELECT count(*) FROM booking"), 1);
  const std::string task_id = testing::scalar_text(conn, "SELECT task_id FROM booking");
  // The booking row holds the name and email trimmed but the note with its outer spaces.
  EXPECT_EQ(testing::scalar_text(conn, "SELECT name || '|' || email || '|' || note FROM booking"),
            "李雷|li@example.com| 谈合同 ");
  auto task = tasks::get(conn, task_id).value();
  ASSERT_TRUE(task);
  EXPECT_EQ(task->title, "面谈 · 李雷");
  // In the task it is the other way round: the note is trimmed, while the email stands in the
  // brackets with the spaces it was sent with. A blank line separates the visitor's note from the
  // closing line.
  EXPECT_EQ(task->note, "谈合同\n\n由预约链接创建 · 李雷（ li@example.com ）");
  EXPECT_EQ(task->start_at, start);
  EXPECT_EQ(task->end_at, start + 45 * 60'000);
  EXPECT_EQ(task->status, domain::TaskStatus::Todo);
  EXPECT_EQ(task->kind, domain::TaskKind::Task);
  EXPECT_EQ(task->origin, domain::TaskOrigin::Contact);
  EXPECT_EQ(task->visibility, domain::Visibility::Shared);
  // The visitor has no account, so the task belongs to the user who made the link.
  EXPECT_EQ(task->created_by, desk.api.user_ids["owner@example.com"]);
  EXPECT_EQ(task->version, 1);

  // The booked time and the overlapping 09:30 and 10:30 starts are gone.
  auto starts = desk.slot_starts(token);
  // A slot passes if it ends by 10:00 or starts at 10:45 or later. 09:00 ends at 09:45 and may
  // stay; 09:30 would run until 10:15 and may not.
  for (int64_t s : starts) EXPECT_TRUE(s + 45 * 60'000 <= start || s >= start + 45 * 60'000);
}

TEST(Booking, NamesNotesAndEmailsAreCheckedAndComposed) {
  LocalZone zone("Asia/Shanghai");
  Desk desk(local_instant(2026, 12, 14, 8));
  const std::string token = desk.make_link(30, 5, "预约");
  // Forty characters but 120 bytes, so a limit that counted bytes would fail the first case.
  std::string chinese40;
  for (int i = 0; i < 40; ++i) chinese40 += "汉";
  struct Case {
    // The padded name of 40 characters passes, so trimming comes before counting. A blank note
    // adds nothing to the task, an empty email leaves empty brackets, and a null one leaves the
    // brackets out. The long email has 250 + 5 = 255 characters, one over its limit.
    std::string fields;  // after startAt
    int status;
    std::string expect;  // the task note, or the error
  } cases[] = {
      {"\"name\":\" " + chinese40 + " \"", 200, "由预约链接创建 · " + chinese40},
      {"\"name\":\"" + chinese40 + "汉\"", 400, "名字不能为空，且不超过 40 字"},
      {"\"name\":\" \u3000 \"", 400, "名字不能为空，且不超过 40 字"},
      {"\"name\":\"韩梅梅\",\"note\":\"   \"", 200, "由预约链接创建 · 韩梅梅"},
      {"\"name\":\"韩梅梅\",\"email\":\"\"", 200, "由预约链接创建 · 韩梅梅（）"},
      {"\"name\":\"韩梅梅\",\"email\":null,\"note\":\"你好\"", 200, "你好\n\n由预约链接创建 · 韩梅梅"},
      {"\"name\":\"韩梅梅\",\"email\":\"h@x.cn\",\"note\":\"你好\"", 200,
       "你好\n\n由预约链接创建 · 韩梅梅（h@x.cn）"},
      {"\"name\":\"韩梅梅\",\"email\":\"" + std::string(250, 'a') + "@x.cn\"", 400,
       "邮箱太长了，最多 254 个字符"},
      {"\"name\":\"韩梅梅\",\"note\":\"" + std::string(2001, 'n') + "\"", 400,
       "备注太长了，最多 2000 字"},
      {"\"name\":\"韩梅梅\",\"note\":\"" + std::string(2000, 'n') + "\"", 200,
       std::string(2000, 'n') + "\n\n由预约链接创建 · 韩梅梅"},
  };
  // Read once for the whole table. Booking one of these back-to-back half hours leaves the later
  // starts where they were, so the list stays usable.
  auto starts = desk.slot_starts(token);
  // Moves on only after an accepted booking, since a refused one leaves its slot free for the next
  // case.
  size_t next = 0;
  // The clock stands still, so these requests all count against one token in one minute. The table
  // has to stay below the 20 that the limit test pins, or its last cases would get 429.
  for (const auto& c : cases) {
    const int64_t start = starts[next];
    auto answer = desk.book(token, "{\"startAt\":" + std::to_string(start) + "," + c.fields + "}");
    ASSERT_EQ(answer.status, c.status) << c.fields.substr(0, 80) << " " << answer.body;
    if (c.status != 200) {
      EXPECT_EQ(ApiFixture::body_json(answer)["error"].as_string(), c.expect);
      continue;
    }
    ++next;
    auto conn = desk.api.db.read();
    // Every accepted case has its own start, so the start is enough to find its task.
    auto stmt = sqlite::Statement::prepare(conn.conn(), "SELECT note FROM task WHERE start_at = ?1");
    (void)stmt->bind_all(start);
    ASSERT_TRUE(*stmt->step());
    EXPECT_EQ(*stmt->get_text(0), c.expect);
  }
  // A bad name is refused before the link is looked up.
  auto unknown = desk.book("0123456789abcdef01234567", "{\"startAt\":1,\"name\":\"\"}");
  // The token is unknown too, so a lookup that came first would have given 404.
  EXPECT_EQ(unknown.status, 400);
}

TEST(Booking, RevokedAndUnknownLinksAnswerTheSameOnBothRoutes) {
  Desk desk(utc(2026, 12, 14, 0));
  const std::string token = desk.make_link(30, 3);
  auto list = ApiFixture::body_json(desk.api.call("GET", "/api/booking-links", {}, desk.owner));
  const std::string id = list["links"].as_array()[0].find("id")->as_string();
  EXPECT_EQ(desk.api.call("DELETE", "/api/booking-links/" + id, {}, desk.owner).body, "{\"ok\":true}");
  // Covers a revoked token, an unknown one of the usual 24 characters and one far longer than
  // that. Status and text are the same, so the answer does not tell which it was.
  for (const std::string& t : {token, std::string("ffffffffffffffffffffffff"),
                               std::string(65, 'a')}) {
    // The booking carries a valid name, because a bad one would be refused with 400 before the
    // link mattered.
    for (const auto& answer :
         {desk.api.call("GET", "/api/book/" + t), desk.book(t, "{\"startAt\":1,\"name\":\"x\"}")}) {
      EXPECT_EQ(answer.status, 404) << t;
      EXPECT_EQ(ApiFixture::body_json(answer)["error"].as_string(), "这个预约链接不存在或已停用");
    }
  }
}

TEST(Booking, BookingsAreLimitedPerTokenAndMinute) {
  Desk desk(utc(2026, 12, 14, 0, 0));
  const std::string token = desk.make_link(30, 3);
  const std::string bad_name = "{\"startAt\":1,\"name\":\"\"}";
  // Requests that fail on the name count as well, so the limit can be reached without using up any
  // slots. The 21st request gets 429 where the name check would have given 400.
  for (int i = 0; i < 20; ++i) ASSERT_EQ(desk.book(token, bad_name).status, 400) << i;
  auto refused = desk.book(token, bad_name);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(ApiFixture::body_json(refused)["error"].as_string(), "预约太频繁了，请稍后再试");
  // The free times keep a count of their own; another token is untouched.
  EXPECT_EQ(desk.api.call("GET", "/api/book/" + token).status, 200);
  EXPECT_EQ(desk.book(desk.make_link(30, 3), bad_name).status, 400);

  // The first minute began exactly at 00:00, so this is the next one, and the request gets as far
  // as the name check again.
  desk.api.clock.set(utc(2026, 12, 14, 0, 1));
  EXPECT_EQ(desk.book(token, bad_name).status, 400);
}

// The duration and the days are treated differently: a duration that is not a multiple of 15 from
// 15 to 120 is refused, while the days are pulled into 1 to 60, so -7 becomes 1 and 1000 becomes
// 60.
TEST(Booking, LinkCreationChecksTitleAndDurationAndClampsDays) {
  Desk desk(utc(2026, 12, 14, 0));
  // Sixty characters but 180 bytes, to show that the title's limit counts characters.
  std::string sixty;
  for (int i = 0; i < 60; ++i) sixty += "字";
  struct Case {
    std::string body;
    int status;
    // Where the body leaves them out, the duration is 30 and the days are 14. A null daysAhead
    // counts as left out.
    std::string expect;  // title|duration|days, or the error
  } cases[] = {
      {R"({"title":" \t咨询　"})", 200, "咨询|30|14"},
      {"{\"title\":\"" + sixty + "\",\"durationMin\":15,\"daysAhead\":0}", 200, sixty + "|15|1"},
      {R"({"title":"a","durationMin":45,"daysAhead":-7})", 200, "a|45|1"},
      {R"({"title":"a","durationMin":120,"daysAhead":61})", 200, "a|120|60"},
      {R"({"title":"a","daysAhead":1000})", 200, "a|30|60"},
      {R"({"title":"a","daysAhead":null})", 200, "a|30|14"},
      {"{\"title\":\"" + std::string(61, 'a') + "\"}", 400, "标题不能为空，且不超过 60 字"},
      {R"({"title":" 　 "})", 400, "标题不能为空，且不超过 60 字"},
      {R"({"title":"a","durationMin":0})", 400, "时长只能是 15–120 分钟、按 15 分钟递增"},
      {R"({"title":"a","durationMin":10})", 400, "时长只能是 15–120 分钟、按 15 分钟递增"},
      {R"({"title":"a","durationMin":20})", 400, "时长只能是 15–120 分钟、按 15 分钟递增"},
      {R"({"title":"a","durationMin":135})", 400, "时长只能是 15–120 分钟、按 15 分钟递增"},
      {R"({"title":"a","durationMin":-15})", 400, "时长只能是 15–120 分钟、按 15 分钟递增"},
  };
  for (const auto& c : cases) {
    auto answer = desk.api.call("POST", "/api/booking-links", c.body, desk.owner);
    ASSERT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    auto body = ApiFixture::body_json(answer);
    if (c.status != 200) {
      EXPECT_EQ(body["error"].as_string(), c.expect);
      continue;
    }
    auto& link = body["link"];
    // Joining the three fields lets one column of the table serve for both the accepted values and
    // the error text.
    EXPECT_EQ(link["title"].as_string() + "|" + std::to_string(*link["durationMin"].integer()) +
                  "|" + std::to_string(*link["daysAhead"].integer()),
              c.expect);
    EXPECT_EQ(link["id"].as_string().size(), 8u);
    EXPECT_EQ(link["token"].as_string().size(), 24u);
    EXPECT_TRUE(link["revokedAt"].is_null());
    // Checked on the raw body, as the parsed value no longer shows which key came first.
    EXPECT_TRUE(answer.body.starts_with("{\"link\":{\"createdAt\":")) << answer.body;
  }
}

// A link inside the answer object is written as a value: every key, sorted.
TEST(Booking, LinksInsideAnswersComeWithTheirKeysSorted) {
  Desk desk(utc(2026, 12, 14, 0));
  auto created = desk.api.call("POST", "/api/booking-links",
                               R"({"title":"咨询","durationMin":30,"daysAhead":3})", desk.owner);
  ASSERT_EQ(created.status, 200) << created.body;
  auto link = ApiFixture::body_json(created)["link"];
  // The id and the token are made by the server and have to be taken from the answer; the other
  // values are known beforehand, with createdAt equal to the pinned clock.
  const std::string sorted =
      "{\"createdAt\":" + std::to_string(utc(2026, 12, 14, 0)) + ",\"createdBy\":\"" +
      desk.api.user_ids.at("owner@example.com") + "\",\"daysAhead\":3,\"durationMin\":30,\"id\":\"" +
      link["id"].as_string() + "\",\"revokedAt\":null,\"title\":\"咨询\",\"token\":\"" +
      link["token"].as_string() + "\"}";
  EXPECT_EQ(created.body, "{\"link\":" + sorted + "}");
  // The list must write the link exactly as the creating answer did.
  EXPECT_EQ(desk.api.call("GET", "/api/booking-links", {}, desk.owner).body,
            "{\"links\":[" + sorted + "]}");
}

TEST(Booking, OnlyTheCreatorSeesAndRevokesALink) {
  Desk desk(utc(2026, 12, 14, 0));
  desk.make_link(30, 3, "mine");
  auto mine = ApiFixture::body_json(desk.api.call("GET", "/api/booking-links", {}, desk.owner));
  const std::string id = mine["links"].as_array()[0].find("id")->as_string();
  // The other user is an editor of the same workspace and still sees no link, so the list goes by
  // creator and not by role.
  EXPECT_EQ(desk.api.call("GET", "/api/booking-links", {}, desk.other).body, "{\"links\":[]}");

  auto foreign = desk.api.call("DELETE", "/api/booking-links/" + id, {}, desk.other);
  // A link of someone else is answered as if it did not exist, not with a 403.
  EXPECT_EQ(foreign.status, 404);
  EXPECT_EQ(ApiFixture::body_json(foreign)["error"].as_string(), "没有这个预约链接");

  // Moved on by an hour so that revokedAt cannot be confused with the time of creation.
  desk.api.clock.set(utc(2026, 12, 14, 1));
  EXPECT_EQ(desk.api.call("DELETE", "/api/booking-links/" + id, {}, desk.owner).status, 200);
  // Revoking a second time finds nothing left to revoke, and the time of the first revocation has
  // to stand.
  EXPECT_EQ(desk.api.call("DELETE", "/api/booking-links/" + id, {}, desk.owner).status, 404);
  auto after = ApiFixture::body_json(desk.api.call("GET", "/api/booking-links", {}, desk.owner));
  // A revoked link stays in its creator's list and carries the time at which it was revoked.
  EXPECT_EQ(*after["links"].as_array()[0].find("revokedAt")->integer(), utc(2026, 12, 14, 1));

  // A viewer may list links but not create one, so the role is checked for creating and not for
  // reading.
  const std::string viewer = desk.api.sign_up("viewer@example.com", false, "viewer");
  EXPECT_EQ(desk.api.call("GET", "/api/booking-links", {}, viewer).status, 200);
  EXPECT_EQ(desk.api.call("POST", "/api/booking-links", R"({"title":"v"})", viewer).status, 403);
}

}  // namespace
}  // namespace tamrisk::booking_api
