#include "domain/ical.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "domain/local_time.h"
#include "support/local_zone.h"

namespace tamrisk::domain {
namespace {

constexpr int64_t kHourMs = 3'600'000;
constexpr int64_t kDayMs = 86'400'000;
constexpr int64_t kMar5 = 1'772'668'800'000;  // 2026-03-05 00:00:00 UTC

std::vector<std::string> lines_of(const std::string& feed) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (pos < feed.size()) {
    const size_t end = feed.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "feed does not end with CR LF";
      break;
    }
    lines.push_back(feed.substr(pos, end - pos));
    pos = end + 2;
  }
  return lines;
}

std::string unfold(std::string text) {
  for (size_t at; (at = text.find("\r\n ")) != std::string::npos;) text.erase(at, 3);
  return text;
}

// The lines of the single event of a feed, between BEGIN and END:VEVENT.
std::vector<std::string> event_lines(const IcsEvent& event) {
  std::vector<std::string> lines = lines_of(unfold(build_ics_feed({event}, "cal")));
  auto begin = std::find(lines.begin(), lines.end(), "BEGIN:VEVENT");
  auto end = std::find(lines.begin(), lines.end(), "END:VEVENT");
  EXPECT_NE(begin, lines.end());
  return {begin + 1, end};
}

IcsEvent timed(int64_t start, std::optional<int64_t> end) {
  return {.uid = "t1@tamrisk", .start = start, .end = end, .all_day = false, .summary = "S",
          .description = "", .rrule = "", .exdates = {}, .time_of_day = {}, .pinned = {}};
}

IcsEvent all_day(int64_t start, std::optional<int64_t> end) {
  IcsEvent e = timed(start, end);
  e.all_day = true;
  return e;
}

TEST(IcsFeed, EmptyListGivesTheCalendarFrame) {
  EXPECT_EQ(build_ics_feed({}, "团队, 日历"),
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Tamrisk//Tamrisk Calendar//CN\r\n"
            "CALSCALE:GREGORIAN\r\nMETHOD:PUBLISH\r\nX-WR-CALNAME:团队\\, 日历\r\n"
            "X-PUBLISHED-TTL:PT15M\r\nEND:VCALENDAR\r\n");
}

TEST(IcsFeed, TimedEventInFull) {
  IcsEvent e = timed(kMar5 + 9 * kHourMs, kMar5 + 10 * kHourMs + 1'500);
  e.description = "带上电脑";
  EXPECT_EQ(event_lines(e), (std::vector<std::string>{
                                "UID:t1@tamrisk",
                                "DTSTAMP:20260305T090000Z",
                                "DTSTART:20260305T090000Z",
                                "DTEND:20260305T100001Z",
                                "SUMMARY:S",
                                "DESCRIPTION:带上电脑",
                                "STATUS:CONFIRMED",
                            }));
}

TEST(IcsFeed, EndLines) {
  struct Case {
    const char* name;
    IcsEvent event;
    std::vector<std::string> dates;  // the DTSTART and DTEND lines
  } cases[] = {
      {"timed without end", timed(kMar5, std::nullopt), {"DTSTART:20260305T000000Z"}},
      {"timed, end equals start", timed(kMar5, kMar5), {"DTSTART:20260305T000000Z"}},
      {"timed, end before start", timed(kMar5, kMar5 - 1), {"DTSTART:20260305T000000Z"}},
      {"all-day without end", all_day(kMar5, std::nullopt),
       {"DTSTART;VALUE=DATE:20260305", "DTEND;VALUE=DATE:20260306"}},
      {"all-day, end before start", all_day(kMar5, kMar5 - 3 * 86'400'000),
       {"DTSTART;VALUE=DATE:20260305", "DTEND;VALUE=DATE:20260306"}},
      {"all-day over three days", all_day(kMar5 + 9 * kHourMs, kMar5 + 2 * 86'400'000 + 9 * kHourMs),
       {"DTSTART;VALUE=DATE:20260305", "DTEND;VALUE=DATE:20260308"}},
      // In UTC (pinned below) the local date of 16:00 is that day's.
      {"all-day at 16:00", all_day(kMar5 - 8 * kHourMs, std::nullopt),
       {"DTSTART;VALUE=DATE:20260304", "DTEND;VALUE=DATE:20260305"}},
      // The day after the last one, even past the last instant 64 bits count.
      {"all-day at the end of time", all_day(INT64_MAX, std::nullopt),
       {"DTSTART;VALUE=DATE:" + ics_date(INT64_MAX), "DTEND;VALUE=DATE:2922789940818"}},
      // And the first day 64 bits count, whose milliseconds of the day are
      // reckoned without leaving them.
      {"all-day at the start of time", all_day(INT64_MIN, std::nullopt),
       {"DTSTART;VALUE=DATE:" + ics_date(INT64_MIN),
        "DTEND;VALUE=DATE:" + ics_date(INT64_MIN + 86'400'000)}},
  };
  auto dates_of = [](const std::vector<std::string>& lines) {
    std::vector<std::string> dates;
    for (const std::string& line : lines)
      if (line.starts_with("DTSTART") || line.starts_with("DTEND")) dates.push_back(line);
    return dates;
  };
  testing::LocalZone utc("UTC");
  for (const Case& c : cases) EXPECT_EQ(dates_of(event_lines(c.event)), c.dates) << c.name;

  // The same events one after another in one feed, and back again: each
  // keeps its own dates whatever day the event before it fell on.
  std::vector<IcsEvent> events;
  for (const Case& c : cases) events.push_back(c.event);
  for (auto c = std::rbegin(cases); c != std::rend(cases); ++c) events.push_back(c->event);
  const std::vector<std::string> lines = lines_of(unfold(build_ics_feed(events, "cal")));
  size_t event = 0;
  for (auto begin = lines.begin(); (begin = std::find(begin, lines.end(), "BEGIN:VEVENT")) != lines.end();
       ++event) {
    auto end = std::find(begin, lines.end(), "END:VEVENT");
    const size_t n = std::size(cases);
    const Case& c = cases[event < n ? event : 2 * n - 1 - event];
    EXPECT_EQ(dates_of({begin, end}), c.dates) << c.name << ", event " << event << " of the feed";
    begin = end;
  }
  EXPECT_EQ(event, events.size());
}

// An all-day event is on the local days the page shows it on, in a zone
// east of UTC as in one west of it, whatever its time of day: its start's
// local date, and the date after the local date of its end.
TEST(IcsFeed, AllDayEventsAreDatedByTheirLocalDays) {
  struct Case {
    const char* zone;
    std::array<int, 3> start;  // hour, minute of 1 March 2027; -1: none
    std::optional<std::array<int, 3>> end;  // day of March, hour, minute
    const char* dtstart;
    const char* dtend;
  } cases[] = {
      {"Asia/Shanghai", {0, 0, 0}, std::nullopt, "20270301", "20270302"},
      {"Asia/Shanghai", {7, 59, 0}, std::nullopt, "20270301", "20270302"},
      {"Asia/Shanghai", {23, 30, 0}, std::array<int, 3>{3, 7, 0}, "20270301", "20270304"},
      {"America/New_York", {20, 0, 0}, std::nullopt, "20270301", "20270302"},
      {"America/New_York", {0, 0, 0}, std::array<int, 3>{2, 21, 0}, "20270301", "20270303"},
      // The clocks go forward in New York on 14 March: the day is still one.
      {"America/New_York", {23, 0, 0}, std::array<int, 3>{14, 23, 0}, "20270301", "20270315"},
  };
  for (const Case& c : cases) {
    testing::LocalZone zone(c.zone);
    const int64_t start = testing::local_instant(2027, 3, 1, c.start[0], c.start[1]);
    const std::optional<int64_t> end =
        c.end ? std::optional<int64_t>(testing::local_instant(2027, 3, (*c.end)[0], (*c.end)[1], (*c.end)[2]))
              : std::nullopt;
    const auto lines = event_lines(all_day(start, end));
    SCOPED_TRACE(std::string(c.zone) + " " + std::to_string(c.start[0]) + ":" + std::to_string(c.start[1]));
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("DTSTART;VALUE=DATE:") + c.dtstart), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("DTEND;VALUE=DATE:") + c.dtend), lines.end());
  }
}

TEST(IcsFeed, SummaryAndDescriptionBlanks) {
  IcsEvent blank = timed(kMar5, std::nullopt);
  blank.summary = "  \u3000 ";
  blank.description = " \n \r\n\t";
  const auto lines = event_lines(blank);
  EXPECT_EQ(lines[3], "SUMMARY:(无标题)");
  EXPECT_EQ(lines[4], "STATUS:CONFIRMED");  // no DESCRIPTION line

  IcsEvent padded = timed(kMar5, std::nullopt);
  padded.summary = " a ";
  padded.description = "a,b;c\\d\n\re";
  const auto kept = event_lines(padded);
  EXPECT_EQ(kept[3], "SUMMARY: a ");
  EXPECT_EQ(kept[4], "DESCRIPTION:a\\,b\\;c\\\\d\\ne");
}

TEST(IcsEscape, OnlyTheFourSpecialCharactersChange) {
  EXPECT_EQ(ics_escape_text("a,b;c\\d\n\re"), "a\\,b\\;c\\\\d\\ne");
  EXPECT_EQ(ics_escape_text("x:\"y\"\t\x01"), "x:\"y\"\t\x01");
  EXPECT_EQ(ics_escape_text(""), "");
}

// Texts are searched for the octets to escape a word at a time: each of them
// is found at every place of a word and of the tail after the last whole
// word, and an octet that differs from one of them only in its top bit
// (inside a character of more than one octet) is copied as it is.
TEST(IcsEscape, EachSpecialOctetIsFoundWhereverItStands) {
  struct Special {
    char octet;
    std::string written;
  } specials[] = {{'\\', "\\\\"}, {';', "\\;"}, {',', "\\,"}, {'\n', "\\n"}, {'\r', ""}};
  // Each escape ends its literal: "\xA9cd" would read as one escape of
  // the hex digits A9CD.
  const std::string filler = "ab\xC3\xA9" "cd\xE5\xAD\x97" "ef\xF0\x9F\x98\x80" "gh";  // 17 octets
  for (const Special& special : specials) {
    for (size_t at = 0; at <= filler.size(); ++at) {
      const std::string text = filler.substr(0, at) + special.octet + filler.substr(at);
      EXPECT_EQ(ics_escape_text(text), filler.substr(0, at) + special.written + filler.substr(at))
          << "octet " << int(special.octet) << " at " << at;
    }
    const std::string high(17, static_cast<char>(special.octet | 0x80));
    EXPECT_EQ(ics_escape_text(high), high) << int(special.octet);
  }
}

TEST(IcsFold, CutsAtOctetLimitsWithoutSplittingCharacters) {
  const std::string line75 = "SUMMARY:" + std::string(67, 'x');
  EXPECT_EQ(ics_fold_line(line75), line75);
  const std::string line76 = line75 + "y";
  EXPECT_EQ(ics_fold_line(line76), line75 + "\r\n y");

  std::string han;
  for (int i = 0; i < 30; ++i) han += "字";
  const std::string folded = ics_fold_line("SUMMARY:" + han);
  const size_t cut = folded.find("\r\n ");
  ASSERT_NE(cut, std::string::npos);
  EXPECT_EQ(cut, 8u + 22 * 3);  // a 23rd character would pass 75 octets
  EXPECT_EQ(folded.substr(cut + 3).size(), 8u * 3);
  EXPECT_EQ(unfold(folded), "SUMMARY:" + han);
}

TEST(IcsFold, EveryPieceOfALongLineFitsAndUnfoldsExactly) {
  std::string line = "DESCRIPTION:";
  for (int i = 0; i < 120; ++i) line += (i % 3 == 0) ? "\U0001F600" : (i % 3 == 1 ? "日" : "ab");
  const std::string folded = ics_fold_line(line);
  for (const std::string& piece : lines_of(folded + "\r\n")) {
    EXPECT_LE(piece.size(), 75u);
  }
  EXPECT_EQ(unfold(folded), line);
}

TEST(IcsFeed, LongNameStaysOnOneLineAndNoLoneBreaksAppear) {
  IcsEvent e = timed(kMar5, kMar5 + kHourMs);
  e.summary = std::string(300, 's') + "\r\n";
  e.description = std::string(200, 'd') + "\rline\nnext";
  const std::string name(200, 'n');
  const std::string feed = build_ics_feed({e, e}, name);
  EXPECT_NE(feed.find("X-WR-CALNAME:" + name + "\r\n"), std::string::npos);
  for (size_t i = 0; i < feed.size(); ++i) {
    if (feed[i] == '\r') {
      ASSERT_EQ(feed[i + 1], '\n') << i;
    }
    if (feed[i] == '\n') {
      ASSERT_EQ(feed[i - 1], '\r') << i;
    }
  }
  for (const std::string& line : lines_of(feed)) {
    if (!line.starts_with("X-WR-CALNAME")) {
      EXPECT_LE(line.size(), 75u);
    }
  }
}

// Every line of a feed is folded where it is written, as ics_fold_line folds
// it alone: the UID, the texts, a series' rule and its lines that carry a
// long zone name, each over 75 octets and with characters of several octets
// at the places of the cuts, and lines just at the limit.
TEST(IcsFeed, EveryKindOfLongLineIsFoldedAsAloneWhereItIsWritten) {
  testing::LocalZone zone("Europe/Berlin");
  std::string mixed;
  for (int i = 0; i < 40; ++i) mixed += i % 2 ? "日;" : "é,\\";
  IcsEvent series = timed(kMar5 + 9 * kHourMs, kMar5 + 10 * kHourMs);
  series.uid = "uid-" + mixed + "@tamrisk";
  series.summary = mixed;
  series.description = mixed + "\n" + mixed;
  series.rrule = "FREQ=WEEKLY;BYDAY=" + std::string(60, 'M') + ";COUNT=3";
  series.exdates = {kMar5 + 9 * kHourMs + 7 * kDayMs, kMar5 + 9 * kHourMs + 14 * kDayMs};
  IcsEvent all_day_series = all_day(kMar5, kMar5);
  all_day_series.uid = "u";
  all_day_series.summary = std::string(200, 'x');
  all_day_series.rrule = "FREQ=YEARLY";
  all_day_series.exdates = {kMar5 + 365 * kDayMs};
  // Lines of 75 and 76 octets, the longest left whole and the shortest cut.
  IcsEvent at_the_limit = timed(kMar5, kMar5 + kHourMs);
  at_the_limit.summary = std::string(75 - std::string_view("SUMMARY:").size(), 's');
  at_the_limit.description = std::string(76 - std::string_view("DESCRIPTION:").size(), 'd');
  const std::string zone_name = "Zone/" + std::string(90, 'z') + "日本";
  const std::string feed = build_ics_feed({series, all_day_series, at_the_limit}, "cal", zone_name);
  size_t folded = 0;
  std::string expected;
  for (const std::string& line : lines_of(unfold(feed))) {
    const std::string written = ics_fold_line(line);
    folded += written != line;
    expected += (line.starts_with("X-WR-CALNAME:") ? line : written) + "\r\n";
  }
  EXPECT_EQ(feed, expected);
  EXPECT_GE(folded, 10u);
}

TEST(IcsDates, UtcFormsWithFloorDivision) {
  struct Case {
    int64_t instant;
    const char* date;
    const char* datetime;
  } cases[] = {
      {0, "19700101", "19700101T000000Z"},
      {-1, "19691231", "19691231T235959Z"},
      {999, "19700101", "19700101T000000Z"},
      {kMar5 - 1, "20260304", "20260304T235959Z"},
      {951'782'400'000, "20000229", "20000229T000000Z"},  // leap day of a 400-year leap
      {-62'135'596'800'000, "00010101", "00010101T000000Z"},
      {253'402'300'799'999, "99991231", "99991231T235959Z"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ics_date(c.instant), c.date) << c.instant;
    EXPECT_EQ(ics_datetime(c.instant), c.datetime) << c.instant;
  }
  EXPECT_FALSE(ics_datetime(INT64_MIN).empty());
}

// At the ends of time the second an instant falls in has no count of
// milliseconds of its own; its date and time are still those of the floored
// second, on the date ics_date gives.
TEST(IcsDates, TheFarthestInstantsKeepTheirDateAndTime) {
  struct Case {
    int64_t instant;
    const char* time;
  } cases[] = {
      {INT64_MIN, "T164704Z"},
      {INT64_MIN + 807, "T164704Z"},
      {INT64_MIN + 808, "T164705Z"},
      {INT64_MAX, "T071255Z"},
  };
  for (const Case& c : cases) EXPECT_EQ(ics_datetime(c.instant), ics_date(c.instant) + c.time) << c.instant;
}

TEST(IcsEventFromItem, MapsTheTaskOrNothingWithoutAStart) {
  Task task;
  task.id = "0190-x";
  task.title = " 周会 ";
  task.note = "议程";
  task.end_at = 5;
  EXPECT_EQ(ics_event_from_item(task), std::nullopt);

  task.start_at = 1;
  task.all_day = true;
  EXPECT_EQ(ics_event_from_item(task),
            (IcsEvent{.uid = "0190-x@tamrisk", .start = 1, .end = 5, .all_day = true,
                      .summary = " 周会 ", .description = "议程", .rrule = "", .exdates = {},
                      .time_of_day = {}, .pinned = {}}));
}

// ---- repeating tasks

using testing::local_instant;

Task repeating(std::string rule, int64_t start, std::optional<int64_t> end, bool all_day = false) {
  Task task;
  task.id = "0190-r";
  task.title = "周会";
  task.start_at = start;
  task.end_at = end;
  task.all_day = all_day;
  task.recurring_rule = std::move(rule);
  return task;
}

std::vector<std::string> feed_lines(const std::vector<Task>& tasks, const TakenOut& taken_out,
                                    int64_t from, int64_t to) {
  return lines_of(unfold(build_ics_feed(ics_events_of_tasks(tasks, taken_out, from, to), "cal",
                                        "Europe/Berlin")));
}

std::vector<std::string> between(const std::vector<std::string>& lines, const std::string& begin,
                                 const std::string& end) {
  auto b = std::find(lines.begin(), lines.end(), begin);
  auto e = std::find(b, lines.end(), end);
  return b == lines.end() ? std::vector<std::string>{} : std::vector<std::string>{b + 1, e};
}

TEST(IcsSeries, AWeeklyMeetingIsOneEventInLocalTimeWithItsRuleAndExceptions) {
  testing::LocalZone zone("Europe/Berlin");
  const int64_t monday = local_instant(2026, 3, 16, 10);
  const int64_t detached = local_instant(2026, 3, 30, 10);  // after the clocks went forward
  const int64_t never_an_occurrence = local_instant(2026, 3, 31, 10);
  // The first occurrence taken out too: the series keeps its DTSTART and
  // leaves it out with an EXDATE of its own.
  const auto lines = feed_lines({repeating("weekly:1", monday, monday + kHourMs)},
                                {{"0190-r", {detached, never_an_occurrence, monday}}}, monday,
                                monday + 7 * kDayMs);
  EXPECT_EQ(between(lines, "BEGIN:VEVENT", "END:VEVENT"),
            (std::vector<std::string>{
                "UID:0190-r@tamrisk", "DTSTAMP:20260316T090000Z",
                "DTSTART;TZID=Europe/Berlin:20260316T100000", "DTEND;TZID=Europe/Berlin:20260316T110000",
                "RRULE:FREQ=WEEKLY", "EXDATE;TZID=Europe/Berlin:20260316T100000",
                "EXDATE;TZID=Europe/Berlin:20260330T100000", "SUMMARY:周会", "STATUS:CONFIRMED"}));
  // The zone is described once, before the events, with its changes.
  const auto zone_lines = between(lines, "BEGIN:VTIMEZONE", "END:VTIMEZONE");
  ASSERT_FALSE(zone_lines.empty());
  EXPECT_EQ(zone_lines.front(), "TZID:Europe/Berlin");
  const auto spring = std::find(zone_lines.begin(), zone_lines.end(), "DTSTART:20260329T020000");
  ASSERT_NE(spring, zone_lines.end());
  EXPECT_EQ(*(spring - 1), "BEGIN:DAYLIGHT");
  EXPECT_EQ(*(spring + 1), "TZOFFSETFROM:+0100");
  EXPECT_EQ(*(spring + 2), "TZOFFSETTO:+0200");
  EXPECT_EQ(*(spring + 3), "TZNAME:CEST");
  const auto autumn = std::find(zone_lines.begin(), zone_lines.end(), "DTSTART:20261025T030000");
  ASSERT_NE(autumn, zone_lines.end());
  EXPECT_EQ(*(autumn - 1), "BEGIN:STANDARD");
  EXPECT_LT(std::find(lines.begin(), lines.end(), "END:VTIMEZONE"),
            std::find(lines.begin(), lines.end(), "BEGIN:VEVENT"));
}

// A series keeps its wall-clock time even where its first occurrence falls
// in the hour the clocks skip: that occurrence starts an hour later, yet the
// rule's later ones do not, so DTSTART and an EXDATE on that day carry the
// series' own time. Readers take that time at different instants, so the
// occurrences' length is written as it is rather than up to a wall time.
TEST(IcsSeries, AFirstOccurrenceInTheSkippedHourKeepsTheSeriesWallTime) {
  testing::LocalZone zone("Europe/Berlin");
  // Sundays at 02:30 from Thursday 26 March 2026; on Sunday the 29th the
  // clocks go from 02:00 to 03:00.
  const int64_t thursday = local_instant(2026, 3, 26, 2, 30);
  const auto rule = parse_repeat_rule("ivl:1:w:0:never");
  const std::vector<int64_t> sundays =
      occurrence_starts(*rule, thursday, thursday, thursday + 10 * kDayMs);
  ASSERT_EQ(sundays.size(), 2u);
  ASSERT_EQ(sundays[0], local_instant(2026, 3, 29, 3, 30));
  ASSERT_EQ(sundays[1], local_instant(2026, 4, 5, 2, 30));
  const auto lines = feed_lines({repeating("ivl:1:w:0:never", thursday, thursday + kHourMs)},
                                {{"0190-r", {sundays[0]}}}, thursday, thursday + kDayMs);
  EXPECT_EQ(between(lines, "BEGIN:VEVENT", "END:VEVENT"),
            (std::vector<std::string>{
                "UID:0190-r@tamrisk", "DTSTAMP:20260329T013000Z",
                "DTSTART;TZID=Europe/Berlin:20260329T023000", "DURATION:PT3600S",
                "RRULE:FREQ=WEEKLY;BYDAY=SU;WKST=SU", "EXDATE;TZID=Europe/Berlin:20260329T023000",
                "SUMMARY:周会", "STATUS:CONFIRMED"}));
}

TEST(IcsSeries, AnAllDaySeriesIsWrittenInLocalDatesWithoutAZone) {
  testing::LocalZone zone("Asia/Shanghai");
  const int64_t birthday = local_instant(2026, 3, 5);  // 2026-03-04 16:00 UTC
  const int64_t skipped = local_instant(2027, 3, 5);
  const auto lines = feed_lines({repeating("yearly:3-5", birthday, birthday, true)},
                                {{"0190-r", {skipped}}}, birthday, birthday + kDayMs);
  EXPECT_EQ(between(lines, "BEGIN:VEVENT", "END:VEVENT"),
            (std::vector<std::string>{"UID:0190-r@tamrisk", "DTSTAMP:20260304T160000Z",
                                      "DTSTART;VALUE=DATE:20260305", "DTEND;VALUE=DATE:20260306",
                                      "RRULE:FREQ=YEARLY", "EXDATE;VALUE=DATE:20270305",
                                      "SUMMARY:周会", "STATUS:CONFIRMED"}));
  EXPECT_EQ(std::find(lines.begin(), lines.end(), "BEGIN:VTIMEZONE"), lines.end());
}

TEST(IcsSeries, ARuleWithoutAnRruleIsItsOccurrencesInTheWindow) {
  testing::LocalZone zone("Europe/Berlin");
  const int64_t jan31 = local_instant(2026, 1, 31, 9);
  const int64_t mar3 = local_instant(2026, 3, 3, 9);
  const int64_t mar31 = local_instant(2026, 3, 31, 9);
  const auto events =
      ics_events_of_tasks({repeating("monthly:31", jan31, jan31 + kHourMs)},
                          {{"0190-r", {mar3}}}, local_instant(2026, 1, 31, 9, 30), local_instant(2026, 4, 1));
  ASSERT_EQ(events.size(), 2u);
  // The stored occurrence keeps the task's UID; the 3rd of March is taken out.
  EXPECT_EQ(events[0].uid, "0190-r@tamrisk");
  EXPECT_EQ(events[0].start, jan31);
  EXPECT_EQ(events[1].uid, "0190-r-" + std::to_string(mar31) + "@tamrisk");
  EXPECT_EQ(events[1].start, mar31);
  EXPECT_EQ(events[1].end, mar31 + kHourMs);
  EXPECT_TRUE(events[1].rrule.empty());
}

// The occurrences of an all-day rule without an RRULE form, written one by
// one, are on their local dates as the series is: east and west of UTC.
TEST(IcsSeries, AnAllDayRuleWrittenOccurrenceByOccurrenceIsOnItsLocalDates) {
  struct Case {
    const char* zone;
    int hour;
  } cases[] = {{"Asia/Shanghai", 0}, {"America/New_York", 20}};
  for (const Case& c : cases) {
    testing::LocalZone zone(c.zone);
    SCOPED_TRACE(c.zone);
    const int64_t jan31 = local_instant(2027, 1, 31, c.hour);
    const Task task = repeating("monthly:31", jan31, jan31, true);
    const auto lines = feed_lines({task}, {}, local_instant(2027, 1, 1), local_instant(2027, 4, 1));
    std::vector<std::string> dates;
    for (const std::string& line : lines)
      if (line.starts_with("DTSTART") || line.starts_with("DTEND")) dates.push_back(line);
    // 31 February carries to 3 March.
    EXPECT_EQ(dates, (std::vector<std::string>{
                         "DTSTART;VALUE=DATE:20270131", "DTEND;VALUE=DATE:20270201",
                         "DTSTART;VALUE=DATE:20270303", "DTEND;VALUE=DATE:20270304",
                         "DTSTART;VALUE=DATE:20270331", "DTEND;VALUE=DATE:20270401"}));
  }
}

// Readers take a wall time the clock skips or shows twice at different
// instants. An occurrence there is written as an instance of its own, named
// by its wall time and placed by its instant in UTC; the series itself keeps
// its RRULE and its wall times, and where its own start is such a time its
// length is written as it is.
TEST(IcsSeries, AnOccurrenceTheClockSkipsOrRepeatsIsAnInstanceOfItsOwnInUtc) {
  testing::LocalZone zone("Europe/Berlin");
  // Daily at 02:30; the clocks go back from 03:00 to 02:00 on 25 October.
  const int64_t friday = local_instant(2026, 10, 23, 2, 30);
  const auto lines = feed_lines({repeating("daily:1", friday, friday + kHourMs)}, {}, friday,
                                friday + 4 * kDayMs);
  const auto events = between(lines, "BEGIN:VEVENT", "END:VEVENT");
  EXPECT_EQ(events, (std::vector<std::string>{
                        "UID:0190-r@tamrisk", "DTSTAMP:20261023T003000Z",
                        "DTSTART;TZID=Europe/Berlin:20261023T023000",
                        "DTEND;TZID=Europe/Berlin:20261023T033000", "RRULE:FREQ=DAILY", "SUMMARY:周会",
                        "STATUS:CONFIRMED"}));
  const std::vector<std::string> after_series(std::find(lines.begin(), lines.end(), "END:VEVENT") + 1,
                                              lines.end());
  const auto instance = between(after_series, "BEGIN:VEVENT", "END:VEVENT");
  // The first pass of 02:30, as the page counts it.
  EXPECT_EQ(instance, (std::vector<std::string>{
                          "UID:0190-r@tamrisk", "DTSTAMP:20261025T003000Z",
                          "RECURRENCE-ID;TZID=Europe/Berlin:20261025T023000",
                          "DTSTART:20261025T003000Z", "DTEND:20261025T013000Z", "SUMMARY:周会",
                          "STATUS:CONFIRMED"}));

  // A series that begins at the second pass (only the API can make one).
  const int64_t second_pass = local_instant(2026, 10, 25, 2, 30) + kHourMs;
  ASSERT_EQ(to_local(second_pass).ms_of_day, (2 * 60 + 30) * 60'000);
  const auto own = feed_lines({repeating("daily:1", second_pass, second_pass + kHourMs)}, {}, second_pass,
                              second_pass + kDayMs);
  EXPECT_EQ(between(own, "BEGIN:VEVENT", "END:VEVENT"),
            (std::vector<std::string>{"UID:0190-r@tamrisk", "DTSTAMP:20261025T013000Z",
                                      "DTSTART;TZID=Europe/Berlin:20261025T023000", "DURATION:PT3600S",
                                      "RRULE:FREQ=DAILY", "SUMMARY:周会", "STATUS:CONFIRMED"}));
  EXPECT_NE(std::find(own.begin(), own.end(), "DTSTART:20261025T013000Z"), own.end());
  // An occurrence taken out there is left out by its wall time, as before.
  const auto taken = feed_lines({repeating("daily:1", friday, friday + kHourMs)},
                                {{"0190-r", {friday + 2 * kDayMs}}}, friday, friday + 4 * kDayMs);
  EXPECT_EQ(std::count(taken.begin(), taken.end(), "BEGIN:VEVENT"), 1);
  EXPECT_NE(std::find(taken.begin(), taken.end(), "EXDATE;TZID=Europe/Berlin:20261025T023000"), taken.end());
}

// The expansion counts a series that begins beyond the years any calendar
// shows as its one start; the feed writes it so too, as one event in UTC, and
// never describes the zone over the ages since.
TEST(IcsSeries, ASeriesBegunBeyondAnyCalendarIsItsOneStoredEvent) {
  testing::LocalZone zone("Europe/Berlin");
  const int64_t now = local_instant(2026, 3, 16, 10);
  for (int64_t start : {std::numeric_limits<int64_t>::min() / 2, int64_t{-300'000'000'000'000}}) {
    SCOPED_TRACE(start);
    const Task task = repeating("daily:1", start, now + kHourMs);
    ASSERT_EQ(occurrence_starts(*parse_repeat_rule("daily:1"), start, std::numeric_limits<int64_t>::min(), now),
              std::vector<int64_t>{start});
    const auto events = ics_events_of_tasks({task}, {}, now, now + kDayMs);
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].rrule, "");
    EXPECT_EQ(events[0], *ics_event_from_item(task));
    EXPECT_EQ(build_ics_feed(events, "cal", "Europe/Berlin").find("VTIMEZONE"), std::string::npos);
  }
}

TEST(IcsSeries, AnUnreadableRuleIsTheStoredEventAndNoZoneIsWritten) {
  testing::LocalZone zone("Europe/Berlin");
  const int64_t start = local_instant(2026, 3, 16, 10);
  const Task task = repeating("FREQ=WEEKLY", start, start + kHourMs);
  const auto events = ics_events_of_tasks({task}, {}, start, start + kDayMs);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0], *ics_event_from_item(task));
  const std::string feed = build_ics_feed(events, "cal", "Europe/Berlin");
  EXPECT_EQ(feed, build_ics_feed({*ics_event_from_item(task)}, "cal"));
  EXPECT_EQ(feed.find("VTIMEZONE"), std::string::npos);
}

}  // namespace
}  // namespace tamrisk::domain
