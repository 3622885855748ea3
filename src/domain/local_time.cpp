#include "domain/local_time.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "domain/clock.h"
#include "platform/zone_file.h"

namespace tamrisk::domain {
namespace {

// Seven days between the probes of zone_changes: every zone's changes lie
// weeks apart, and a week keeps a feed's scan of decades to a few thousand
// look-ups.
constexpr int64_t kProbeStepSeconds = 7 * 86'400;

bool read_local(int64_t seconds, std::tm& out) {
  const auto t = static_cast<std::time_t>(seconds);
  return localtime_r(&t, &out) != nullptr;
}

// Past its file's last change a zone without daylight saving (Asia/Shanghai
// since 1991, UTC always) keeps one offset, yet the C library reads the
// zone's rule text anew at every reading there: a feed's series read the
// clock thousands of times. That offset is read once for each text of TZ a
// thread meets, and answered from there on. Up to a bound far below where
// the library gives up on a year.
constexpr int64_t kSteadyLastSecond = int64_t{1} << 40;

struct SteadyTail {
  bool made = false;
  bool tz_set = false;
  std::string tz;
  std::optional<int64_t> from;  // the first second of the steady offset
  int64_t offset_ms = 0;
};

const SteadyTail& steady_tail() {
  thread_local SteadyTail tail;
  const char* tz = std::getenv("TZ");
  if (tail.made && tail.tz_set == (tz != nullptr) && (!tz || tail.tz == tz)) return tail;
  tail.made = true;
  tail.tz_set = tz != nullptr;
  tail.tz = tz ? tz : "";
  tail.from = platform::steady_from_second(tz);
  std::tm local{};
  if (tail.from && read_local(std::max<int64_t>(*tail.from, 0), local))
    tail.offset_ms = static_cast<int64_t>(local.tm_gmtoff) * 1000;
  else
    tail.from.reset();
  return tail;
}

ZoneState state_at_second(int64_t seconds) {
  std::tm local{};
  if (!read_local(seconds, local)) return {0, false, "UTC"};
  return {static_cast<int64_t>(local.tm_gmtoff) * 1000, local.tm_isdst > 0,
          local.tm_zone ? local.tm_zone : ""};
}

bool same_state(const ZoneState& a, const ZoneState& b) {
  return a.offset_ms == b.offset_ms && a.dst == b.dst && a.abbreviation == b.abbreviation;
}

// The instants that could show a wall time: read with the offset in force a
// day before it and with the one a day after, and whether the clock does
// show the time at each. The offsets a day either side bracket the one
// change that can concern the wall time.
struct WallReadings {
  int64_t by_before, by_after;
  bool before_fits, after_fits;
};

WallReadings readings_of(int64_t day, int64_t ms_of_day) {
  const int64_t wall = day * kDayMs + ms_of_day;
  const int64_t before = local_offset_ms(sub_ms(wall, kDayMs));
  const int64_t after = local_offset_ms(add_ms(wall, kDayMs));
  const int64_t by_before = sub_ms(wall, before);
  const int64_t by_after = sub_ms(wall, after);
  // Away from a change both offsets are one, and so are both readings: the
  // clock is read once for them.
  const bool before_fits = local_offset_ms(by_before) == before;
  if (before == after) return {by_before, by_after, before_fits, before_fits};
  return {by_before, by_after, before_fits, local_offset_ms(by_after) == after};
}

}  // namespace

// H. Hinnant's days-to-civil and civil-to-days: eras of 400 years and
// March-based years, exact for every 64-bit day count we meet.
CivilDate civil_from_days(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = floor_div(z, 146097);
  const int64_t doe = z - era * 146097;                                        // [0, 146096]
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                 // [0, 365]
  const int64_t mp = (5 * doy + 2) / 153;                                      // [0, 11]
  const int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  return {yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

int64_t days_from_civil(int64_t year, int64_t month, int64_t day) {
  year += floor_div(month - 1, 12);
  month = floor_mod(month - 1, 12) + 1;
  year -= month <= 2 ? 1 : 0;
  const int64_t era = floor_div(year, 400);
  const int64_t yoe = year - era * 400;                                       // [0, 399]
  const int64_t doy = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5;   // [0, 365]
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;                  // [0, 146096]
  return era * 146097 + doe - 719468 + (day - 1);
}

int weekday_of_days(int64_t days) { return static_cast<int>(floor_mod(days + 4, 7)); }

int64_t local_offset_ms(int64_t instant) {
  const int64_t second = floor_div(instant, 1000);
  if (const SteadyTail& tail = steady_tail(); tail.from && second >= *tail.from && second <= kSteadyLastSecond)
    return tail.offset_ms;
  std::tm local{};
  if (!read_local(second, local)) return 0;
  return static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

ZoneState zone_state_at(int64_t instant) { return state_at_second(floor_div(instant, 1000)); }

LocalTime to_local(int64_t instant) {
  const int64_t wall = add_ms(instant, local_offset_ms(instant));
  return {floor_div(wall, kDayMs), floor_mod(wall, kDayMs)};
}

int64_t from_local(int64_t day, int64_t ms_of_day) {
  const WallReadings r = readings_of(day, ms_of_day);
  if (r.before_fits && r.after_fits) return std::min(r.by_before, r.by_after);
  if (r.after_fits) return r.by_after;
  // Shown once by the earlier offset, or not at all (a gap): both read the
  // wall time with the offset before the change.
  return r.by_before;
}

WallShown wall_shown(int64_t day, int64_t ms_of_day) {
  const WallReadings r = readings_of(day, ms_of_day);
  if (r.before_fits && r.after_fits && r.by_before != r.by_after) return WallShown::Twice;
  if (!r.before_fits && !r.after_fits) return WallShown::Never;
  return WallShown::Once;
}

std::vector<ZoneChange> zone_changes(int64_t from, int64_t to) {
  std::vector<ZoneChange> changes;
  int64_t low = floor_div(from, 1000);
  const int64_t last = floor_div(to, 1000);
  ZoneState state = state_at_second(low);
  while (low < last) {
    const int64_t high = std::min(last, low + kProbeStepSeconds);
    ZoneState probe = state_at_second(high);
    if (same_state(state, probe)) {
      low = high;
      continue;
    }
    // The change lies in (low, high]: halve until it is one second wide.
    int64_t a = low, b = high;
    while (b - a > 1) {
      const int64_t mid = a + (b - a) / 2;
      if (same_state(state, state_at_second(mid)))
        a = mid;
      else
        b = mid;
    }
    ZoneState next = state_at_second(b);
    changes.push_back({b * 1000, state, next});
    state = std::move(next);
    low = b;
  }
  return changes;
}

}  // namespace tamrisk::domain
