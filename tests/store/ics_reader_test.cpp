/*
 * Checks the iCalendar reader from the bottom up: digits, civil days, single time values, the
 * component tree and at last the events taken from it. Instants are milliseconds since 1970 in
 * UTC, and values without a zone are read with an offset in minutes that the caller passes.
 * parse_events builds on the tree of read_calendars, drops events without a readable start and
 * passes on the reader's reason when the text is refused.
 */
#include "store/ics_reader.h"

#include <gtest/gtest.h>

namespace tamrisk::ics {
namespace {

constexpr int64_t kHour = 3'600'000;
constexpr int64_t k20240315 = 1'710'460'800'000;  // 2024-03-15T00:00:00Z

TEST(IcsTime, DatesAndDateTimes) {
  // The expected pair is the instant in milliseconds and whether the value was a date without a
  // time; nullopt means unreadable.
  struct Case {
    const char* value;
    std::optional<std::pair<int64_t, bool>> expected;
  };
  const Case cases[] = {
      {"20240315", std::pair{k20240315 - 8 * kHour, true}},
      {"  20240315 ", std::pair{k20240315 - 8 * kHour, true}},
      {"20240315T090000Z", std::pair{k20240315 + 9 * kHour, false}},
      {"20240315T090000", std::pair{k20240315 + 1 * kHour, false}},
      {"20240315T090000z", std::pair{k20240315 + 1 * kHour, false}},
      {"20240315T090000.123Z", std::pair{k20240315 + 9 * kHour, false}},
      {"20240315T240000Z", std::pair{k20240315 + 24 * kHour, false}},
      {"20240315T0900", std::nullopt},
      {"20240315X090000Z", std::nullopt},
      {"2024031", std::nullopt},
      {"2024-03-15", std::nullopt},
      {"2024\xEF\xBC\x90" "315", std::nullopt},  // a full-width digit
      {"", std::nullopt},
  };
  // 480 minutes is UTC+8. A bare date is local midnight, eight hours before midnight UTC, and
  // 09:00 local is 01:00 UTC. Only a capital Z means UTC: with a small z the value is read as
  // local time. Hour 24 runs into the next day.
  for (const Case& c : cases) EXPECT_EQ(parse_ics_time(c.value, 480), c.expected) << c.value;
  // A negative offset adds to the time: 09:00 at UTC-5 is 14:00 UTC.
  EXPECT_EQ(parse_ics_time("20240315T090000", -300), std::pair(k20240315 + 14 * kHour, false));
}

TEST(IcsTime, CivilDaysAreNotRangeChecked) {
  EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
  EXPECT_EQ(days_from_civil(1969, 12, 31), -1);
  EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
  // A month or day outside its range carries over instead of failing: month 13 is January of the
  // next year, and day 0 is the last day of the month before.
  EXPECT_EQ(days_from_civil(2024, 13, 1), days_from_civil(2025, 1, 1));
  EXPECT_EQ(days_from_civil(2024, 3, 0), days_from_civil(2024, 2, 29));
  EXPECT_EQ(days_from_civil(1600, 1, 1), -135140);
  // The time parser relies on the same carry, so a date with month 13 is accepted and moved on.
  EXPECT_EQ(parse_ics_time("20241301", 0), parse_ics_time("20250101", 0));
}

TEST(IcsTime, Digits) {
  EXPECT_EQ(parse_digits("07"), 7);
  EXPECT_EQ(parse_digits("2024"), 2024);
  // Length is checked as well as content: one digit and five digits are both refused.
  EXPECT_EQ(parse_digits("7"), std::nullopt);
  EXPECT_EQ(parse_digits("20245"), std::nullopt);
  EXPECT_EQ(parse_digits("1a"), std::nullopt);
}

TEST(IcsReader, UnfoldsAndKeepsRawValues) {
  // A line starting with a space or tab continues the one before. Only that one character is
  // dropped, so "weekly", "sync" and "done" join without a gap. The quoted colons in ALTREP do not
  // end the parameters, and a bare newline ends a line as well as CRLF does.
  auto calendars = read_calendars(
      "BEGIN:VCALENDAR\r\n"
      "BEGIN:VEVENT\r\n"
      "SUMMARY;LANGUAGE=zh:Team\\, weekly\r\n"
      " sync\r\n"
      "\tdone\r\n"
      "DESCRIPTION;ALTREP=\"cid:a:b\":x:y\n"
      "summary:second\r\n"
      "BEGIN:VALARM\r\n"
      "UID:alarm\r\n"
      "END:VALARM\r\n"
      "END:VEVENT\r\n"
      "END:VCALENDAR\r\n");
  ASSERT_TRUE(calendars) << calendars.error();
  ASSERT_EQ(calendars->size(), 1u);
  const IcsComponent& event = calendars->front().children.at(0);
  EXPECT_EQ(event.name, "VEVENT");
  ASSERT_NE(event.find("SUMMARY"), nullptr);
  // The escaped comma keeps its backslash: this stage does not decode values. The later lower-case
  // summary does not displace the first one.
  EXPECT_EQ(event.find("SUMMARY")->value, "Team\\, weeklysyncdone");
  EXPECT_EQ(event.find("SUMMARY")->params, "LANGUAGE=zh");
  EXPECT_EQ(event.find("DESCRIPTION")->value, "x:y");
  EXPECT_EQ(event.find("UID"), nullptr);  // the alarm's UID is the alarm's own
  EXPECT_EQ(event.children.at(0).find("UID")->value, "alarm");
}

TEST(IcsReader, RefusesWhatIsNotACalendar) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Each refusal names its own fault, and that text reaches users through parse_events, so the
  // messages are compared word for word.
  const Case cases[] = {
      {"", "没有 BEGIN:VCALENDAR"},
      {"hello\r\n", "没有 BEGIN:VCALENDAR"},
      {"BEGIN:VEVENT\r\nEND:VEVENT\r\n", "没有 BEGIN:VCALENDAR"},
      {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nEND:VCALENDAR\r\n", "END:VCALENDAR 与 BEGIN:VEVENT 不配对"},
      {"BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n", "缺少 END:VEVENT"},
      {"END:VCALENDAR\r\n", "多余的 END:VCALENDAR"},
  };
  for (const Case& c : cases) {
    auto calendars = read_calendars(c.text);
    ASSERT_FALSE(calendars) << c.text;
    EXPECT_EQ(calendars.error(), c.message) << c.text;
  }
  std::string deep = "BEGIN:VCALENDAR\r\n";
  // Nested a hundred deep without a single END; only the refusal is checked here, not its reason.
  for (int i = 0; i < 100; ++i) deep += "BEGIN:X\r\n";
  EXPECT_FALSE(read_calendars(deep));
}

TEST(IcsEvents, ReadsTheImportFields) {
  auto events = parse_events(
      "preamble the fetch allowed\r\n"
      "BEGIN:VCALENDAR\r\n"
      "BEGIN:VTIMEZONE\r\nTZID:Asia/Shanghai\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
      "END:STANDARD\r\nEND:VTIMEZONE\r\n"
      "BEGIN:VEVENT\r\nUID:a@x\r\nSUMMARY:Standup\r\nDTSTART;TZID=America/New_York:20240315T090000\r\n"
      "DTEND;TZID=America/New_York:20240315T093000\r\nRRULE:FREQ=DAILY\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nSUMMARY:\r\nDTSTART;VALUE=DATE:20240315\r\nDTEND:garbage\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nDTSTART:20240315T100000Z\r\nDTEND:20240315T090000Z\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:skipped\r\nDTSTART:20240315T10\r\nEND:VEVENT\r\n"
      "BEGIN:VEVENT\r\nUID:no-start\r\nEND:VEVENT\r\n"
      "BEGIN:VTODO\r\nUID:todo\r\nDTSTART:20240315\r\nEND:VTODO\r\n"
      "END:VCALENDAR\r\n",
      480);
  ASSERT_TRUE(events) << events.error().full_text();
  // Six components carry event-like fields but three come out: one event has an unreadable start,
  // one has no start, and the to-do is no event.
  ASSERT_EQ(events->size(), 3u);
  // The zone named in TZID is not applied: 09:00 is read with the offset 480 and becomes 01:00
  // UTC. The repeat rule yields no further events.
  EXPECT_EQ((*events)[0], (SubscribedEvent{"a@x", "Standup", k20240315 + kHour,
                                            k20240315 + kHour + kHour / 2, false}));
  // An event without a UID gets one made of its start and title. An empty SUMMARY stays an empty
  // title, and an unreadable end is dropped without losing the event.
  EXPECT_EQ((*events)[1], (SubscribedEvent{"synth-" + std::to_string(k20240315 - 8 * kHour) + "-",
                                            "", k20240315 - 8 * kHour, std::nullopt, true}));
  // With no SUMMARY line at all the placeholder title is used, also inside the made-up UID. An end
  // before the start is kept as given.
  EXPECT_EQ((*events)[2], (SubscribedEvent{"synth-" + std::to_string(k20240315 + 10 * kHour) +
                                                "-(无标题)",
                                            "(无标题)", k20240315 + 10 * kHour,
                                            k20240315 + 9 * kHour, false}));
}

TEST(IcsEvents, RefusalCarriesTheReadersReason) {
  auto events = parse_events("BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n", 480);
  ASSERT_FALSE(events);
  EXPECT_EQ(events.error().full_text(), "不是合法的 iCalendar 文件：缺少 END:VEVENT");
}

}  // namespace
}  // namespace tamrisk::ics
