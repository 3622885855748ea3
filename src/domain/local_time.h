// Local dates and wall-clock times in the computer's time zone (the TZ
// variable, else the system's zone), with its daylight-saving rules, and the
// civil-calendar arithmetic under them.
//
// A local time is a day number (days since 1970-01-01 of the local calendar)
// and the milliseconds since local midnight. Turning one back into an instant
// follows the rules of the page's JavaScript Date, so that both sides place a
// repeating task's occurrences on the same instants: a wall time that occurs
// twice (clocks turned back) is the earlier instant; one that does not occur
// (clocks turned forward) is read with the offset in force before the change,
// which lands it as far after the gap as it was into it.
//
// The zone is read through the C library (localtime_r), which is thread-safe;
// a test that changes TZ calls tzset() itself. Past the last change of a zone
// without daylight saving, the offset it keeps is read once for each text of
// TZ a thread meets (platform/zone_file.h) and answered from there on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tamrisk::domain {

// ---- the civil calendar (proleptic Gregorian, any year)

// Inline: the feed writer divides every date and time it writes.
constexpr int64_t floor_div(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}
// a mod b in [0, b) for b > 0. From the remainder, not from floor_div: the
// floored quotient times b leaves the 64 bits for an `a` near the lowest.
constexpr int64_t floor_mod(int64_t a, int64_t b) {
  const int64_t r = a % b;
  return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

struct CivilDate {
  int64_t year;
  int64_t month;  // 1..12
  int64_t day;    // 1..31
};

CivilDate civil_from_days(int64_t days);
// Month and day may lie outside their ranges and carry over as Date does:
// month 13 is January of the next year, day 31 of a 30-day month is the 1st
// of the next one, day 0 the last of the month before.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day);
// 0 for Sunday .. 6 for Saturday.
int weekday_of_days(int64_t days);

// ---- the local zone

// Milliseconds east of UTC in force at the instant.
int64_t local_offset_ms(int64_t instant);
// The abbreviation in force at the instant ("CET", "+08") and whether it is
// daylight-saving time.
struct ZoneState {
  int64_t offset_ms;
  bool dst;
  std::string abbreviation;
};
ZoneState zone_state_at(int64_t instant);

struct LocalTime {
  int64_t day;        // local date, days since 1970-01-01
  int64_t ms_of_day;  // 0 .. 86,399,999

  bool operator==(const LocalTime&) const = default;
};

LocalTime to_local(int64_t instant);
// The instant at which the local clock shows the time, by the rules above.
int64_t from_local(int64_t day, int64_t ms_of_day);

// How many instants the local clock shows the time at: two where the clocks
// are turned back over it, none where they skip it. Readers of a calendar
// disagree on such times, while every other one names one instant.
enum class WallShown { Once, Twice, Never };
WallShown wall_shown(int64_t day, int64_t ms_of_day);

// An instant at which the zone's offset changes, with the states either side.
struct ZoneChange {
  int64_t at;  // the first instant of the new offset
  ZoneState before;
  ZoneState after;
};
// Every change of offset or abbreviation in (from, to], in order. Changes
// closer together than a day may be missed; no zone has them.
std::vector<ZoneChange> zone_changes(int64_t from, int64_t to);

}  // namespace tamrisk::domain
