// The server's side of the repeat rules beyond the shared table of cases
// (tests/store/repeat_cases_test.cpp runs that): the RRULE each rule is
// written with in the calendar feeds, and the bounds that keep an expansion
// cheap whatever a stored rule or a window holds.
#include "domain/recurrence.h"

#include <gtest/gtest.h>

#include <ctime>

#include "support/local_zone.h"

namespace tamrisk::domain {
namespace {

using testing::LocalZone;

using testing::local_instant;

std::optional<std::string> rrule(const std::string& text, int64_t start, bool all_day = false) {
  const auto rule = parse_repeat_rule(text);
  EXPECT_TRUE(rule) << text;
  return rule ? rrule_of(*rule, start, all_day) : std::nullopt;
}

TEST(RepeatRrule, EachRuleIsWrittenWithTheRruleOfItsOccurrences) {
  LocalZone zone("Europe/Berlin");
  const int64_t wednesday = local_instant(2026, 1, 7, 10);  // the first Wednesday of 2026
  const int64_t saturday = local_instant(2026, 1, 10, 9);
  const int64_t jan31 = local_instant(2026, 1, 31, 9);
  const int64_t leap_day = local_instant(2024, 2, 29, 8);
  struct Case {
    std::string rule;
    int64_t start;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"daily:1", wednesday, "FREQ=DAILY"},
      {"daily:3", wednesday, "FREQ=DAILY;INTERVAL=3"},
      {"weekly:2", wednesday, "FREQ=WEEKLY;INTERVAL=2"},
      {"workdays", wednesday, "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR"},
      {"monthly:15", wednesday, "FREQ=MONTHLY"},
      {"monthly_nth:2:3", wednesday, "FREQ=MONTHLY;BYDAY=2WE"},
      {"monthly_nth:1:10", wednesday, "FREQ=MONTHLY;BYDAY=1WE"},
      {"yearly:3-14", wednesday, "FREQ=YEARLY"},
      {"ivl:2:w:1,3:after:10", wednesday, "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE;WKST=SU;COUNT=10"},
      {"ivl:1:w::never", wednesday, "FREQ=WEEKLY;BYDAY=WE;WKST=SU"},
      {"ivl:1:m:nth:2:2:after:3", wednesday, "FREQ=MONTHLY;BYDAY=2TU;COUNT=3"},
      {"ivl:2:m::never", wednesday, "FREQ=MONTHLY;INTERVAL=2"},
      {"ivl:1:y::never", wednesday, "FREQ=YEARLY"},
      {"ivl:3:d::on:" + std::to_string(local_instant(2026, 1, 20, 23, 59)), wednesday,
       "FREQ=DAILY;INTERVAL=3;UNTIL=20260120T225900Z"},
      // Date's carry has no RRULE form: these are written as single events.
      {"workdays", saturday, std::nullopt},
      {"monthly:29", wednesday, std::nullopt},
      {"monthly_nth:5:0", wednesday, std::nullopt},
      {"yearly:2-29", wednesday, std::nullopt},
      {"yearly:4-31", wednesday, std::nullopt},
      {"ivl:1:m::never", jan31, std::nullopt},
      {"ivl:1:m:nth:5:1:never", wednesday, std::nullopt},
      {"ivl:1:y::never", leap_day, std::nullopt},
      // A rule that ended before its start has nothing to write.
      {"ivl:1:d::on:" + std::to_string(local_instant(2026, 1, 1)), wednesday, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(rrule(c.rule, c.start), c.want) << c.rule;
}

TEST(RepeatRrule, AnAllDaySeriesEndsOnItsLocalDate) {
  LocalZone zone("Asia/Shanghai");
  // 00:30 on the 21st at +08:00 is still the 20th in UTC: the end is the
  // local date.
  EXPECT_EQ(rrule("ivl:1:d::on:" + std::to_string(local_instant(2026, 1, 21, 0, 30)), local_instant(2026, 1, 7), true),
            "FREQ=DAILY;UNTIL=20260121");
}

TEST(RepeatRrule, TheFirstOccurrenceIsWhereTheRruleStarts) {
  LocalZone zone("Europe/Berlin");
  // Monthly on the 15th from the 20th: the series begins on the 15th after.
  const auto rule = parse_repeat_rule("monthly:15");
  EXPECT_EQ(first_occurrence(*rule, local_instant(2026, 1, 20, 9)), local_instant(2026, 2, 15, 9));
  // A custom week rule from Wednesday on Monday and Tuesday: the next Monday.
  EXPECT_EQ(first_occurrence(*parse_repeat_rule("ivl:1:w:1,2:never"), local_instant(2026, 1, 7, 10)),
            local_instant(2026, 1, 12, 10));
  EXPECT_EQ(first_occurrence(*parse_repeat_rule("ivl:1:d::on:5"), local_instant(2026, 1, 7, 10)), std::nullopt);
}

TEST(RepeatBounds, StoredNonsenseAndHugeWindowsStayCheap) {
  LocalZone zone("Europe/Berlin");
  const int64_t start = local_instant(2026, 1, 7, 10);
  const int64_t far = std::numeric_limits<int64_t>::max();
  const int64_t past = std::numeric_limits<int64_t>::min();
  for (const char* text : {"daily:1", "workdays", "ivl:1:w:0,1,2,3,4,5,6:never", "monthly_nth:999:999",
                           "monthly:999", "ivl:999:y::never", "ivl:1:d::after:9999999999999999"}) {
    const auto rule = parse_repeat_rule(text);
    ASSERT_TRUE(rule) << text;
    const auto all = occurrence_starts(*rule, start, past, far);
    EXPECT_LE(all.size(), kMaxOccurrences) << text;
    EXPECT_FALSE(all.empty()) << text;
    EXPECT_EQ(all.front(), *first_occurrence(*rule, start)) << text;
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end())) << text;
  }
  // A start beyond any calendar is its own one occurrence.
  EXPECT_EQ(occurrence_starts(*parse_repeat_rule("daily:1"), far - 5, past, far),
            std::vector<int64_t>{far - 5});
  // A window from far in the past still finds the series where it begins.
  EXPECT_EQ(occurrence_starts(*parse_repeat_rule("weekly:1"), start, past, start + 8 * 86'400'000),
            (std::vector<int64_t>{start, local_instant(2026, 1, 14, 10)}));
}

TEST(RepeatOverlap, AnOccurrenceCountsWhileItLasts) {
  LocalZone zone("Asia/Shanghai");
  const auto rule = parse_repeat_rule("daily:1");
  const int64_t start = local_instant(2026, 1, 7, 10);
  const int64_t hour = 3'600'000;
  // 10:00–11:00 each day; a window from 10:30 on the 8th to 10:00 on the
  // 9th overlaps the 8th's and not the 9th's, which starts as it ends.
  EXPECT_EQ(occurrences_overlapping(*rule, start, start + hour, local_instant(2026, 1, 8, 10, 30), local_instant(2026, 1, 9, 10)),
            std::vector<int64_t>{local_instant(2026, 1, 8, 10)});
  // Without an end an occurrence counts as half an hour, as a single task does.
  EXPECT_EQ(occurrences_overlapping(*rule, start, std::nullopt, local_instant(2026, 1, 8, 10, 30), local_instant(2026, 1, 9, 10)),
            std::vector<int64_t>{});
  EXPECT_EQ(occurrences_overlapping(*rule, start, std::nullopt, local_instant(2026, 1, 8, 10, 29), local_instant(2026, 1, 9, 10)),
            std::vector<int64_t>{local_instant(2026, 1, 8, 10)});
}

// Whether a series reaches a window is told from its rule alone where the
// window is long: it must agree with the expansion for every kind of rule,
// also where the clocks change or a zone skips a whole day (Apia at the end
// of 2011), where a rule ends within the window and where the first
// occurrence comes years after the start.
TEST(RepeatOverlap, TellingASeriesReachesAWindowAgreesWithItsExpansion) {
  const char* rules[] = {"daily:1",         "daily:3",          "workdays",          "weekly:1",
                         "weekly:2",        "monthly:31",       "monthly:29",        "monthly_nth:5:0",
                         "monthly_nth:1:3", "yearly:2-29",      "yearly:12-30",      "ivl:2:d:x:never",
                         "ivl:1:w:1,5:never", "ivl:3:w:0:never", "ivl:1:m:nth:5:6:never",
                         // A day or a week of the month far past its end
                         // puts the first occurrence years after the start.
                         "monthly:999",     "monthly_nth:999:3", "ivl:1:m:nth:999:2:never",
                         "ivl:2:m:x:never", "ivl:1:y:x:never",  "ivl:1:w:2:after:40", "ivl:1:d:x:on:1356998400000",
                         "ivl:1:w:1:on:1420070400000"};
  const int64_t day = 86'400'000;
  for (const char* zone_name : {"Europe/Berlin", "Pacific/Apia", "Australia/Lord_Howe"}) {
    LocalZone zone(zone_name);
    for (const char* text : rules) {
      const auto rule = parse_repeat_rule(text);
      ASSERT_TRUE(rule) << text;
      for (const int64_t start : {local_instant(2011, 1, 31, 2, 30), local_instant(2011, 10, 30, 2, 15)}) {
        for (const std::optional<int64_t> end : {std::optional<int64_t>{}, std::optional<int64_t>{start + 2 * 3'600'000}}) {
          for (int64_t offset = -40; offset < 1500; offset += 37) {
            for (const int64_t length : {day, 5 * day, 40 * day, 70 * day, 400 * day, 800 * day}) {
              const int64_t from = start + offset * day + 3'600'000;
              const bool expanded = !occurrences_overlapping(*rule, start, end, from, from + length).empty();
              EXPECT_EQ(has_occurrence_overlapping(*rule, start, end, from, from + length), expanded)
                  << zone_name << " " << text << " from " << from << " for " << length / day << " days";
            }
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace tamrisk::domain
