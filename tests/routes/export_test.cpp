// The calendar export: its window and its defaults, who sees what in it, the
// download headers, and a read-back of the file by an independent iCalendar
// reader (python3-icalendar).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include "domain/clock.h"
#include "domain/recurrence.h"
#include "json/reader.h"
#include "support/ics_readers.h"
#include "support/local_zone.h"
#include "support/task_api.h"

namespace tamrisk::routes {
namespace {

using domain::Visibility;
using testing::TaskApi;
using testing::TaskDraft;

constexpr int64_t kNow = 1'750'000'000'000;
constexpr int64_t kDay = 86'400'000;
constexpr int64_t kMinute = 60'000;

class Export : public TaskApi, public ::testing::Test {
 protected:
  Export() { clock.set(kNow); }

  server::Response feed(const std::string& query, const std::string& token) {
    return call("GET", "/api/export.ics" + query, {}, token);
  }
  static bool has(const server::Response& r, const std::string& id) {
    return r.body.find("UID:" + id + "@tamrisk\r\n") != std::string::npos;
  }
};

TEST_F(Export, WindowDefaultsToAYearEachSide) {
  const int64_t from = kNow - 10 * kDay, to = kNow + 10 * kDay;
  struct Case {
    std::string what;
    std::optional<int64_t> start, end;
    std::string query;
    bool exported;
  } cases[] = {
      {"started 364 days ago", kNow - 364 * kDay, kNow - 364 * kDay + kMinute, "", true},
      {"ended 366 days ago", kNow - 367 * kDay, kNow - 366 * kDay, "", false},
      {"starts in 364 days", kNow + 364 * kDay, std::nullopt, "", true},
      {"starts in 366 days", kNow + 366 * kDay, std::nullopt, "", false},
      {"only to: from stays a year back", kNow - 364 * kDay, kNow - 364 * kDay + 1,
       "?to=" + std::to_string(to), true},
      {"only to: later than to", to + 1, std::nullopt, "?to=" + std::to_string(to), false},
      {"only from: to stays a year ahead", kNow + 364 * kDay, std::nullopt,
       "?from=" + std::to_string(from), true},
      {"only from: before from", from - kDay, from - 1, "?from=" + std::to_string(from), false},
      {"no end, 20 minutes before from", from - 20 * kMinute, std::nullopt,
       "?from=" + std::to_string(from), true},
      {"no end, 40 minutes before from", from - 40 * kMinute, std::nullopt,
       "?from=" + std::to_string(from), false},
      {"ends exactly at from", from - kDay, from, "?from=" + std::to_string(from), false},
      {"starts exactly at to", to, to + 1, "?to=" + std::to_string(to), false},
      {"no start", std::nullopt, kNow, "", false},
  };
  for (const auto& c : cases) {
    auto id = put(TaskDraft().titled(c.what).at(c.start, c.end));
    auto r = feed(c.query, bob);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(has(r, id), c.exported) << c.what;
    ASSERT_EQ(call("DELETE", "/api/tasks/" + id, {}, bob).status, 200);
    EXPECT_FALSE(has(feed(c.query, bob), id)) << "deleted: " << c.what;
  }
}

TEST_F(Export, CallerSeesOnlyWhatTheListShows) {
  auto mine = put(TaskDraft().at(kNow).seen(Visibility::Private).made_by(bob_id()));
  auto theirs = put(TaskDraft().at(kNow).seen(Visibility::Private).made_by(alice_id()));
  auto shared = put(TaskDraft().at(kNow).seen(Visibility::Shared).made_by(alice_id()));
  auto open = put(TaskDraft().at(kNow).seen(Visibility::Private));
  auto series = put(TaskDraft().at(kNow, kNow + kMinute).repeating("FREQ=DAILY"));
  auto r = feed("", bob);
  EXPECT_TRUE(has(r, mine));
  EXPECT_FALSE(has(r, theirs));
  EXPECT_TRUE(has(r, shared));
  EXPECT_TRUE(has(r, open));
  EXPECT_TRUE(has(r, series));
  // A series is written once, as its stored occurrence.
  EXPECT_EQ(r.body.find("RRULE"), std::string::npos);
  EXPECT_EQ(feed("?limit=1", bob).body, r.body);
  EXPECT_TRUE(has(feed("", alice), theirs));
}

TEST_F(Export, AnswerIsADownloadAndEmptyIsNoError) {
  auto r = feed("", vera);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.headers.get("content-type"), "text/calendar; charset=utf-8");
  EXPECT_EQ(r.headers.get("content-disposition"), R"(attachment; filename="tamrisk.ics")");
  EXPECT_TRUE(r.body.starts_with("BEGIN:VCALENDAR\r\n")) << r.body;
  EXPECT_NE(r.body.find("Tamrisk"), std::string::npos);
  EXPECT_EQ(r.body.find("BEGIN:VEVENT"), std::string::npos);
  EXPECT_EQ(feed("?from=abc", vera).status, 400);
  EXPECT_EQ(feed("", "").status, 401);
}

// Every exported task comes back from another reader with its summary and its
// times, all-day dates included.
TEST_F(Export, IndependentReaderGetsEveryTaskBack) {
  // Debian's interpreter, which the package belongs to, whatever else is on PATH.
  if (std::system("/usr/bin/python3 -c 'import icalendar' 2>/dev/null") != 0)
    GTEST_FAIL() << "python3-icalendar is missing (scripts/setup installs it)";
  struct Expected {
    std::string id, title;
    int64_t start;
    std::optional<int64_t> end;
  };
  std::vector<Expected> expected;
  auto add = [&](std::string title, int64_t start, std::optional<int64_t> end) {
    expected.push_back({put(TaskDraft().titled(title).at(start, end)), title, start, end});
  };
  add("plain", kNow + kMinute, kNow + 61 * kMinute);
  add("逗号, 分号; 反斜杠\\ 换行", kNow - kDay, kNow - kDay + 90 * kMinute);
  add(std::string(120, 'x') + " folded", kNow + 2 * kDay, std::nullopt);
  add("会议：" + std::string(40, 'y') + "长长的中文标题折行测试", kNow + 3 * kDay, kNow + 3 * kDay);
  {
    auto conn = db.write();
    domain::TaskPatch day;
    day.all_day = true;
    ASSERT_TRUE(tasks::patch(conn, expected[0].id, day).has_value());
  }
  auto r = feed("", bob);
  ASSERT_EQ(r.status, 200);
  testing::TempDir dir;
  const auto file = dir / "tamrisk.ics";
  std::ofstream(file, std::ios::binary) << r.body;
  const std::string script = R"PY(
import sys, datetime, icalendar
cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())
def ms(v):
    if isinstance(v, datetime.datetime):
        return int(v.timestamp() * 1000)
    return int(datetime.datetime(v.year, v.month, v.day, tzinfo=datetime.timezone.utc).timestamp() * 1000)
for e in cal.walk('VEVENT'):
    end = e.get('DTEND')
    print(str(e.get('UID')), ms(e.decoded('DTSTART')), ms(e.decoded('DTEND')) if end is not None else '-',
          1 if not isinstance(e.decoded('DTSTART'), datetime.datetime) else 0, str(e.get('SUMMARY')).encode().hex())
)PY";
  std::ofstream(dir / "read.py") << script;
  std::string command = "/usr/bin/python3 " + (dir / "read.py").string() + " " + file.string();
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buffer[4096];
  while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ASSERT_EQ(pclose(pipe), 0) << out;

  std::map<std::string, std::vector<std::string>> events;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::vector<std::string> parts;
    for (std::string part; fields >> part;) parts.push_back(part);
    ASSERT_EQ(parts.size(), 5u) << line;
    events[parts[0]] = parts;
  }
  ASSERT_EQ(events.size(), expected.size()) << out;
  auto hex = [](const std::string& text) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : text) out += {digits[c >> 4], digits[c & 15]};
    return out;
  };
  for (const auto& e : expected) {
    auto it = events.find(e.id + "@tamrisk");
    ASSERT_NE(it, events.end()) << e.title;
    const auto& parts = it->second;
    EXPECT_EQ(parts[4], hex(e.title)) << e.title;
    if (parts[3] == "1") {  // all-day: the reader gives the UTC dates
      EXPECT_EQ(std::stoll(parts[1]), e.start / kDay * kDay) << e.title;
    } else {
      EXPECT_EQ(std::stoll(parts[1]), e.start / 1000 * 1000) << e.title;
      // An end no later than the start is left out of the file.
      EXPECT_EQ(parts[2], e.end && *e.end > e.start ? std::to_string(*e.end / 1000 * 1000) : "-")
          << e.title;
    }
  }
}

int64_t local_midnight(int64_t at) {
  const std::time_t t = static_cast<std::time_t>(at / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  tm.tm_hour = tm.tm_min = tm.tm_sec = 0;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

// Repeating tasks come back from both independent readers as the occurrences
// the server itself counts: a series with an RRULE (its detached occurrence
// left out), a rule with none written as single events, and an all-day
// series in local dates.
TEST_F(Export, BothReadersSeeTheOccurrencesOfEveryRepeatingTask) {
  testing::LocalZone zone("Europe/Berlin");
  const int64_t from = kNow - 40 * kDay, to = kNow + 60 * kDay;
  struct Series {
    std::string rule;
    int64_t start;
    std::optional<int64_t> end;
    bool all_day;
    std::string id;
  } series[] = {
      {"ivl:1:w:1,4:never", kNow - 100 * kDay, kNow - 100 * kDay + 90 * kMinute, false, {}},
      {"monthly:31", kNow - 200 * kDay, kNow - 200 * kDay + 60 * kMinute, false, {}},
      {"yearly:7-20", kNow - 800 * kDay, kNow - 800 * kDay, true, {}},
  };
  for (auto& s : series) s.id = put(TaskDraft().titled(s.rule).at(s.start, s.end).repeating(s.rule));
  {
    auto conn = db.write();
    domain::TaskPatch day;
    day.all_day = true;
    ASSERT_TRUE(tasks::patch(conn, series[2].id, day).has_value());
  }
  const auto rule = domain::parse_repeat_rule(series[0].rule);
  const int64_t detached = domain::occurrence_starts(*rule, series[0].start, kNow, to)[1];
  ASSERT_EQ(call("POST", "/api/tasks/" + series[0].id + "/detach",
                 "{\"startAt\":" + std::to_string(detached) + "}", bob)
                .status,
            200);
  auto r = feed("?from=" + std::to_string(from) + "&to=" + std::to_string(to), bob);
  ASSERT_EQ(r.status, 200);
  for (const char* reader : {"python", "icaljs"}) {
    SCOPED_TRACE(reader);
    const auto reading = testing::read_feed_with(reader, r.body, from, to);
    for (const auto& s : series) {
      SCOPED_TRACE(s.rule);
      const auto parsed = domain::parse_repeat_rule(s.rule);
      std::set<int64_t> taken = {detached};
      std::set<int64_t> want;
      for (int64_t at : domain::occurrence_starts(*parsed, s.start, from, to - 1, taken))
        // An all-day occurrence is its local date, read back as local midnight.
        want.insert(s.all_day ? local_midnight(at) : at);
      ASSERT_FALSE(want.empty());
      std::set<int64_t> got;
      for (const auto& [uid, at] : reading.starts)
        if (uid.starts_with(s.id)) got.insert(at);
      EXPECT_EQ(got, want);
    }
    EXPECT_TRUE(reading.recurring.contains(series[0].id + "@tamrisk"));
    EXPECT_FALSE(reading.recurring.contains(series[1].id + "@tamrisk"));
    EXPECT_TRUE(reading.recurring.contains(series[2].id + "@tamrisk"));
  }
}

// A series whose first occurrence falls on the day the clocks skip its hour
// reaches subscribers at its own hour on every later day, as the server and
// the page count its occurrences.
TEST_F(Export, ReadersKeepTheHourOfASeriesBegunInTheSkippedHour) {
  testing::LocalZone zone("Europe/Berlin");
  // Sundays at 02:30 from Thursday 26 March 2026; the clocks skip 02:00 to
  // 03:00 on the first of them, the 29th.
  const int64_t thursday = testing::local_instant(2026, 3, 26, 2, 30);
  const std::string rule = "ivl:1:w:0:never";
  const auto id = put(TaskDraft().at(thursday, thursday + 60 * kMinute).repeating(rule));
  const int64_t from = testing::local_instant(2026, 3, 30), to = testing::local_instant(2026, 5, 1);
  auto r = feed("?from=" + std::to_string(thursday) + "&to=" + std::to_string(to), bob);
  ASSERT_EQ(r.status, 200);
  std::set<int64_t> want;
  for (int64_t at : domain::occurrence_starts(*domain::parse_repeat_rule(rule), thursday, from, to - 1))
    want.insert(at);
  ASSERT_EQ(want.size(), 4u);
  for (const char* reader : {"python", "icaljs"}) {
    SCOPED_TRACE(reader);
    EXPECT_EQ(testing::read_feed_with(reader, r.body, from, to).starts_of(id + "@tamrisk"), want);
  }
}

// The DTSTART and DTEND lines of the event with the UID, unfolded.
std::vector<std::string> dates_of(const std::string& feed, const std::string& uid) {
  std::string text = feed;
  for (size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);
  std::vector<std::string> dates;
  const size_t begin = text.find("UID:" + uid + "\r\n");
  if (begin == std::string::npos) return dates;
  std::istringstream lines(text.substr(begin, text.find("END:VEVENT", begin) - begin));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.starts_with("DTSTART") || line.starts_with("DTEND")) dates.push_back(line);
  }
  return dates;
}

// Both feeds date an all-day task by the local day the page shows it on, in
// a zone east of UTC and one west of it: a single task, the occurrences of a
// rule without an RRULE form and a copy detached from a series.
TEST_F(Export, AllDayTasksAreOnTheirLocalDayInBothFeeds) {
  struct Case {
    const char* zone;
    int hour;  // of every start
  } cases[] = {{"Asia/Shanghai", 0}, {"Asia/Shanghai", 7}, {"America/New_York", 20}};
  for (const Case& c : cases) {
    testing::LocalZone zone(c.zone);
    SCOPED_TRACE(std::string(c.zone) + " at " + std::to_string(c.hour));
    clock.set(testing::local_instant(2027, 1, 15, 12));
    auto all_day = [&](TaskDraft draft) {
      const std::string id = put(draft);
      auto conn = db.write();
      domain::TaskPatch day;
      day.all_day = true;
      EXPECT_TRUE(tasks::patch(conn, id, day).has_value());
      return id;
    };
    const int64_t march1 = testing::local_instant(2027, 3, 1, c.hour);
    const std::string single = all_day(TaskDraft().at(march1));
    const int64_t jan31 = testing::local_instant(2027, 1, 31, c.hour);
    const std::string monthly = all_day(TaskDraft().at(jan31, jan31).repeating("monthly:31"));
    const std::string weekly = all_day(TaskDraft().at(march1, march1).repeating("weekly:1"));
    const int64_t march8 = testing::local_instant(2027, 3, 8, c.hour);
    auto copy = call("POST", "/api/tasks/" + weekly + "/detach", "{\"startAt\":" + std::to_string(march8) + "}", bob);
    ASSERT_EQ(copy.status, 200) << copy.body;
    const std::string detached = task_of(copy).id;
    const int64_t march3 = domain::occurrence_starts(*domain::parse_repeat_rule("monthly:31"), jan31, jan31 + 1,
                                                     march1 + 10 * kDay)[0];

    auto shared = call("POST", "/api/share", R"({"scope":"all"})", bob);
    ASSERT_EQ(shared.status, 200) << shared.body;
    const std::string share_path = json::parse(shared.body)->find("icsPath")->as_string();
    const std::string feeds[] = {feed("", bob).body, call("GET", share_path, {}, "").body};
    auto day = [](const char* start, const char* end) {
      return std::vector<std::string>{std::string("DTSTART;VALUE=DATE:") + start,
                                      std::string("DTEND;VALUE=DATE:") + end};
    };
    for (const std::string& text : feeds) {
      EXPECT_EQ(dates_of(text, single + "@tamrisk"), day("20270301", "20270302")) << text;
      EXPECT_EQ(dates_of(text, monthly + "@tamrisk"), day("20270131", "20270201"));
      EXPECT_EQ(dates_of(text, monthly + "-" + std::to_string(march3) + "@tamrisk"), day("20270303", "20270304"));
      EXPECT_EQ(dates_of(text, weekly + "@tamrisk"), day("20270301", "20270302"));
      EXPECT_EQ(dates_of(text, detached + "@tamrisk"), day("20270308", "20270309"));
    }
    for (const std::string& id : {single, monthly, weekly, detached})
      ASSERT_EQ(call("DELETE", "/api/tasks/" + id, {}, bob).status, 200);
  }
}

// Every reader, RFC 5545 to the letter among them, sees the occurrences the
// server counts where the clock skips or repeats a series' time, east and
// west of UTC, with the half-hour change of Lord Howe and Santiago's at
// midnight; and a series that begins at the second pass of a repeated hour
// (which only the API can make) begins there for each of them.
TEST_F(Export, EveryReaderSeesTheOccurrencesOfTheDaysTheClocksChange) {
  struct Case {
    std::array<int, 5> day_before;  // y, m, d, h, min: two days before the change, at the series' time
    int64_t shift = 0;              // moved from that start on the change day
  };
  // The series of a zone go in one feed, which each reader reads once.
  const std::pair<const char*, std::vector<Case>> zones[] = {
      {"Europe/Berlin",
       {{{2026, 3, 27, 2, 30}},  // skipped
        {{2026, 10, 23, 2, 30}},  // repeated
        // The series begins at the second pass itself.
        {{2026, 10, 23, 2, 30}, 2 * kDay + 3'600'000}}},
      {"America/New_York",
       {{{2026, 3, 6, 2, 30}}, {{2026, 10, 30, 1, 30}}, {{2026, 10, 30, 1, 30}, 2 * kDay + 3'600'000}}},
      {"Australia/Lord_Howe",
       {{{2026, 10, 2, 2, 15}}, {{2026, 4, 3, 1, 45}}, {{2026, 4, 3, 1, 45}, 2 * kDay + 1'800'000}}},
      {"America/Santiago", {{{2026, 9, 4, 0, 30}}, {{2026, 4, 2, 23, 30}}}},
  };
  const std::string rule = "daily:1";
  for (const auto& [zone_name, cases] : zones) {
    testing::LocalZone zone(zone_name);
    SCOPED_TRACE(zone_name);
    struct Series {
      std::string id;
      std::set<int64_t> want;
      int64_t begin, end;
    };
    std::vector<Series> series;
    int64_t from = INT64_MAX, to = INT64_MIN;
    for (const Case& c : cases) {
      const auto& d = c.day_before;
      const int64_t start = testing::local_instant(d[0], d[1], d[2], d[3], d[4]) + c.shift;
      // Six occurrences from the day before the start on.
      const int64_t begin = start - kDay, end = start + 5 * kDay + kDay / 2;
      std::set<int64_t> want;
      for (int64_t at : domain::occurrence_starts(*domain::parse_repeat_rule(rule), start, begin, end - 1))
        want.insert(at);
      ASSERT_EQ(want.size(), 6u) << d[1] << "-" << d[2];
      series.push_back({put(TaskDraft()
                                .titled(std::to_string(d[1]) + "-" + std::to_string(d[2]) +
                                        (c.shift ? " from the second pass" : ""))
                                .at(start, start + 45 * kMinute)
                                .repeating(rule)),
                        want, begin, end});
      from = std::min(from, begin);
      to = std::max(to, end);
    }
    auto r = feed("?from=" + std::to_string(from) + "&to=" + std::to_string(to), bob);
    ASSERT_EQ(r.status, 200);
    for (const char* reader : {"python", "icaljs", "dateutil"}) {
      SCOPED_TRACE(reader);
      const auto reading = testing::read_feed_with(reader, r.body, from, to);
      for (const Series& one : series) {
        std::set<int64_t> got = reading.starts_of(one.id + "@tamrisk");
        std::erase_if(got, [&](int64_t at) { return at < one.begin || at >= one.end; });
        EXPECT_EQ(got, one.want) << stored(one.id)->title << "\n" << r.body;
      }
      EXPECT_TRUE(reading.doubled.empty());
    }
    for (const Series& one : series) ASSERT_EQ(call("DELETE", "/api/tasks/" + one.id, {}, bob).status, 200);
  }
}

}  // namespace
}  // namespace tamrisk::routes
