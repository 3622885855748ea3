#include "domain/recurrence.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>

#include "domain/clock.h"
#include "domain/local_time.h"

namespace tamrisk::domain {
namespace {

// Instants beyond year 9999 either way are clipped: no calendar shows them,
// and the day arithmetic below stays far from overflow.
constexpr int64_t kLatest = 253'402'300'799'999;

// A task without an end is taken to last half an hour, as the range listing
// takes it.
constexpr int64_t kUnendedMs = 1'800'000;

constexpr std::string_view kRuleDayNames[] = {"SU", "MO", "TU", "WE", "TH", "FR", "SA"};

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (size_t pos = 0;;) {
    const size_t next = text.find(separator, pos);
    pieces.push_back(text.substr(pos, next == std::string_view::npos ? next : next - pos));
    if (next == std::string_view::npos) return pieces;
    pos = next + 1;
  }
}

// One to max_digits ASCII digits, else none.
std::optional<int64_t> digits(std::string_view text, size_t max_digits = 3) {
  if (text.empty() || text.size() > max_digits) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

int64_t positive_or_1(std::string_view text) {
  const auto value = digits(text);
  return value && *value > 0 ? *value : 1;
}

std::string_view field(const std::vector<std::string_view>& fields, size_t at) {
  return at < fields.size() ? fields[at] : std::string_view{};
}

std::string_view trim_spaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

std::vector<int> weekday_list(std::string_view segment) {
  std::vector<int> days;
  if (segment.empty()) return days;
  for (std::string_view piece : split(segment, ',')) {
    piece = trim_spaces(piece);
    if (piece.size() == 1 && piece[0] >= '0' && piece[0] <= '6') days.push_back(piece[0] - '0');
  }
  std::sort(days.begin(), days.end());
  days.erase(std::unique(days.begin(), days.end()), days.end());
  return days;
}

std::optional<RepeatRule> parse_custom(const std::vector<std::string_view>& f) {
  RepeatRule rule;
  rule.kind = RepeatKind::Custom;
  rule.interval = positive_or_1(field(f, 1));
  const std::string_view unit = field(f, 2).empty() ? "w" : field(f, 2);
  if (unit == "d") rule.unit = RepeatUnit::Day;
  else if (unit == "w") rule.unit = RepeatUnit::Week;
  else if (unit == "m") rule.unit = RepeatUnit::Month;
  else if (unit == "y") rule.unit = RepeatUnit::Year;
  else return std::nullopt;
  size_t end_at = 4;
  std::string_view segment = field(f, 3);
  if (segment == "nth") {
    if (rule.unit == RepeatUnit::Month) {
      rule.by_nth_weekday = true;
      rule.nth = positive_or_1(field(f, 4));
      rule.weekday = digits(field(f, 5)).value_or(0);
    }
    segment = {};
    end_at = 6;
  }
  if (rule.unit == RepeatUnit::Week) rule.weekdays = weekday_list(segment);
  const std::string_view end = field(f, end_at);
  const int64_t value = digits(field(f, end_at + 1), 16).value_or(0);
  if ((end == "on" || end == "after") && value > 0) {
    rule.end = end == "on" ? RepeatEnd::On : RepeatEnd::After;
    rule.end_value = value;
  }
  return rule;
}

// A series laid out in the local calendar: its start's date, weekday and
// wall-clock time.
struct Series {
  const RepeatRule& rule;
  int64_t start;
  LocalTime local;
  CivilDate date;
  int weekday;

  Series(const RepeatRule& r, int64_t s)
      : rule(r), start(s), local(to_local(s)), date(civil_from_days(local.day)),
        weekday(weekday_of_days(local.day)) {}

  // The instant of a local date at a wall time; the start's own date and
  // time are the start itself, even in an hour that the clock shows twice.
  int64_t at(int64_t day, int64_t ms_of_day) const {
    if (day == local.day && ms_of_day == local.ms_of_day) return start;
    return from_local(day, ms_of_day);
  }
};

// The K-th weekday W of a month, carried past the month's end as Date does.
int64_t nth_weekday_day(int64_t year, int64_t month, int64_t nth, int64_t weekday) {
  const int64_t first = days_from_civil(year, month, 1);
  return first + floor_mod(floor_mod(weekday, 7) - weekday_of_days(first), 7) + (nth - 1) * 7;
}

// Rules with one occurrence per period r = 0, 1, ...: the local date of
// period r, and the fewest days a period spans (to bound a search).
struct Periodic {
  std::function<int64_t(int64_t)> day_of;
  int64_t min_period_days;
};

std::optional<Periodic> periodic(const Series& s) {
  const RepeatRule& rule = s.rule;
  const int64_t d0 = s.local.day;
  const CivilDate c = s.date;
  const int64_t n = rule.interval;
  switch (rule.kind) {
    case RepeatKind::Daily:
      return Periodic{[=](int64_t r) { return d0 + r * n; }, n};
    case RepeatKind::Weekly:
      return Periodic{[=](int64_t r) { return d0 + r * 7 * n; }, 7 * n};
    case RepeatKind::Monthly:
      return Periodic{[=, day = rule.day](int64_t r) { return days_from_civil(c.year, c.month + r, day); }, 28};
    case RepeatKind::MonthlyNth:
      return Periodic{[=, k = rule.nth, w = rule.weekday](int64_t r) {
                        return nth_weekday_day(c.year, c.month + r, k, w);
                      },
                      28};
    case RepeatKind::Yearly:
      return Periodic{[=, m = rule.month, day = rule.day](int64_t r) {
                        return days_from_civil(c.year + r, m, day);
                      },
                      365};
    case RepeatKind::Custom:
      switch (rule.unit) {
        case RepeatUnit::Day:
          return Periodic{[=](int64_t r) { return d0 + r * n; }, n};
        case RepeatUnit::Month:
          if (rule.by_nth_weekday)
            return Periodic{[=, k = rule.nth, w = rule.weekday](int64_t r) {
                              return nth_weekday_day(c.year, c.month + r * n, k, w);
                            },
                            28 * n};
          return Periodic{[=](int64_t r) { return days_from_civil(c.year, c.month + r * n, c.day); },
                          28 * n};
        case RepeatUnit::Year:
          return Periodic{[=](int64_t r) { return days_from_civil(c.year + r * n, c.month, c.day); },
                          365 * n};
        case RepeatUnit::Week:
          return std::nullopt;
      }
      return std::nullopt;
    case RepeatKind::Workdays:
      return std::nullopt;
  }
  return std::nullopt;
}

// The smallest r in [0, r_max] with at(r) >= lower, or r_max + 1; at() rises
// with r.
int64_t first_period_at_or_after(const std::function<int64_t(int64_t)>& at, int64_t r_max,
                                 int64_t lower) {
  // A series' first occurrence, and any window that begins before it, lie
  // in its first period: one reading of the local clock instead of a search
  // over all the periods the bound allows, each of which reads it.
  if (at(0) >= lower) return 0;
  int64_t lo = 0, hi = r_max + 1;
  while (lo < hi) {
    const int64_t mid = lo + (hi - lo) / 2;
    if (at(mid) >= lower)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

// A bound on the periods that can start at or before `latest`: every period
// begins at least min_days after the one before, and the first no more than
// two years before the series start.
int64_t period_bound(int64_t start, int64_t latest, int64_t min_days) {
  const int64_t span_days = floor_div(latest - start, kDayMs) + 2 * 366;
  return std::max<int64_t>(0, span_days / std::max<int64_t>(1, min_days) + 2);
}

// Visits the occurrence starts in [from, to] in order until visit answers
// false. Every start at or after the series start counts towards an
// "after" end, inside the window or not.
void expand(const RepeatRule& rule, int64_t start, int64_t from, int64_t to,
            const std::function<bool(int64_t)>& visit) {
  if (start < -kLatest || start > kLatest) {
    if (start >= from && start <= to) visit(start);
    return;
  }
  int64_t last = std::min(to, kLatest);
  if (rule.end == RepeatEnd::On) last = std::min(last, rule.end_value);
  const int64_t lower = std::max(from, start);
  if (last < lower) return;
  const bool counted = rule.kind == RepeatKind::Custom && rule.end == RepeatEnd::After;
  const Series s(rule, start);

  if (rule.kind == RepeatKind::Workdays) {
    if (start >= from && start <= last && !visit(start)) return;
    const int64_t first_day = std::max(s.local.day + 1, to_local(lower).day - 1);
    const int64_t last_day = to_local(last).day + 1;
    for (int64_t day = first_day; day <= last_day; ++day) {
      const int w = weekday_of_days(day);
      if (w == 0 || w == 6) continue;
      const int64_t t = s.at(day, s.local.ms_of_day);
      if (t > last) return;
      if (t >= lower && !visit(t)) return;
    }
    return;
  }

  if (rule.kind == RepeatKind::Custom && rule.unit == RepeatUnit::Week) {
    const std::vector<int> days = rule.weekdays.empty() ? std::vector<int>{s.weekday} : rule.weekdays;
    const int64_t week0 = s.local.day - s.weekday;  // the Sunday of the start's week
    const int64_t time = occurrence_time_of_day(rule, start);
    const int64_t step = 7 * rule.interval;
    auto occurrence = [&](int64_t r, int d) { return s.at(week0 + r * step + d, time); };
    int64_t skipped_first = 0;  // days of the first week before the start
    for (int d : days)
      if (occurrence(0, d) < start) ++skipped_first;
    const int64_t r_max = period_bound(start, last, step);
    int64_t r = first_period_at_or_after([&](int64_t p) { return occurrence(p, days.back()); },
                                         r_max, lower);
    int64_t seen = r == 0 ? 0 : r * static_cast<int64_t>(days.size()) - skipped_first;
    for (; r <= r_max; ++r) {
      for (int d : days) {
        const int64_t t = occurrence(r, d);
        if (t < start) continue;
        if (t > last) return;
        if (counted && seen >= rule.end_value) return;
        ++seen;
        if (t >= from && !visit(t)) return;
      }
    }
    return;
  }

  const auto plan = periodic(s);
  if (!plan) return;
  auto occurrence = [&](int64_t r) { return s.at(plan->day_of(r), s.local.ms_of_day); };
  const int64_t r_max = period_bound(start, last, plan->min_period_days);
  int64_t r = first_period_at_or_after(occurrence, r_max, lower);
  // Only the first period can fall before the start (a monthly day or a
  // weekday of the month earlier than the start's): it does not count.
  const int64_t early_first = occurrence(0) < start ? 1 : 0;
  int64_t seen = r == 0 ? 0 : r - early_first;
  for (; r <= r_max; ++r) {
    const int64_t t = occurrence(r);
    if (t < start) continue;
    if (t > last) return;
    if (counted && seen >= rule.end_value) return;
    ++seen;
    if (t >= from && !visit(t)) return;
  }
}

std::string rule_day(int64_t weekday) { return std::string(kRuleDayNames[floor_mod(weekday, 7)]); }

bool fits_every_month(int64_t day) { return day >= 1 && day <= 28; }

// A month and day that every year has (no leap day, no carry).
bool fits_every_year(int64_t month, int64_t day) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month >= 1 && month <= 12 && day >= 1 && day <= kDays[month - 1];
}

std::string ics_date_of_local(int64_t instant) {
  const CivilDate d = civil_from_days(to_local(instant).day);
  return fmt::format("{:04}{:02}{:02}", d.year, d.month, d.day);
}

std::string ics_utc_datetime(int64_t instant) {
  const int64_t seconds = floor_div(instant, 1000);
  const CivilDate d = civil_from_days(floor_div(seconds, 86400));
  const int64_t second_of_day = floor_mod(seconds, 86400);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", d.year, d.month, d.day,
                     second_of_day / 3600, second_of_day / 60 % 60, second_of_day % 60);
}

}  // namespace

std::optional<RepeatRule> parse_repeat_rule(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::vector<std::string_view> f = split(text, ':');
  const std::string_view kind = f[0];
  RepeatRule rule;
  if (kind == "daily") {
    rule.kind = RepeatKind::Daily;
    rule.interval = positive_or_1(field(f, 1));
  } else if (kind == "workdays") {
    rule.kind = RepeatKind::Workdays;
  } else if (kind == "weekly") {
    rule.kind = RepeatKind::Weekly;
    rule.interval = positive_or_1(field(f, 1));
  } else if (kind == "monthly") {
    rule.kind = RepeatKind::Monthly;
    rule.day = positive_or_1(field(f, 1));
  } else if (kind == "monthly_nth") {
    rule.kind = RepeatKind::MonthlyNth;
    rule.nth = positive_or_1(field(f, 1));
    rule.weekday = digits(field(f, 2)).value_or(0);
  } else if (kind == "yearly") {
    const std::vector<std::string_view> md = split(field(f, 1), '-');
    const auto month = digits(field(md, 0));
    const auto day = digits(field(md, 1));
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > 31) return std::nullopt;
    rule.kind = RepeatKind::Yearly;
    rule.month = *month;
    rule.day = *day;
  } else if (kind == "ivl") {
    return parse_custom(f);
  } else {
    return std::nullopt;
  }
  return rule;
}

std::vector<int64_t> occurrence_starts(const RepeatRule& rule, int64_t start, int64_t from,
                                       int64_t to, const std::set<int64_t>& taken_out) {
  std::vector<int64_t> starts;
  expand(rule, start, from, to, [&](int64_t t) {
    if (taken_out.contains(t)) return true;
    starts.push_back(t);
    return starts.size() < kMaxOccurrences;
  });
  return starts;
}

namespace {

// The earliest start of an occurrence of the series of `start` and `end`
// that still lasts past `from`.
int64_t earliest_overlapping(int64_t start, std::optional<int64_t> end, int64_t from) {
  const int64_t duration = end ? std::max<int64_t>(0, sub_ms(*end, start)) : kUnendedMs;
  return add_ms(sub_ms(from, duration), 1);
}

}  // namespace

std::vector<int64_t> occurrences_overlapping(const RepeatRule& rule, int64_t start,
                                             std::optional<int64_t> end, int64_t from, int64_t to,
                                             const std::set<int64_t>& taken_out) {
  if (to == std::numeric_limits<int64_t>::min()) return {};
  return occurrence_starts(rule, start, earliest_overlapping(start, end, from), to - 1, taken_out);
}

int64_t longest_wait_ms(const RepeatRule& rule) {
  // Intervals are at most three digits; the bound keeps any other from
  // overflowing.
  const int64_t n = std::clamp<int64_t>(rule.interval, 1, 1'000'000);
  int64_t days = 0;
  switch (rule.kind) {
    case RepeatKind::Daily: days = n; break;
    case RepeatKind::Workdays: days = 3; break;  // Friday to Monday
    case RepeatKind::Weekly: days = 7 * n; break;
    case RepeatKind::Monthly:
    case RepeatKind::MonthlyNth: days = 62; break;
    case RepeatKind::Yearly: days = 732; break;
    case RepeatKind::Custom:
      switch (rule.unit) {
        case RepeatUnit::Day: days = n; break;
        case RepeatUnit::Week: days = 7 * n; break;
        case RepeatUnit::Month: days = 62 * n; break;
        case RepeatUnit::Year: days = 732 * n; break;
      }
      break;
  }
  return days * kDayMs;
}

bool has_occurrence_overlapping(const RepeatRule& rule, int64_t start, std::optional<int64_t> end,
                                int64_t from, int64_t to) {
  // The occurrences from the first on follow each other at most the
  // longest wait apart (and two days for the clock changes) until the rule
  // ends: a span after the first longer than that holds one. The first is
  // found, not assumed near the start: the 999th day or Sunday of a month
  // lies years after it.
  constexpr int64_t kClockRoomMs = 2 * kDayMs;
  const int64_t lower = earliest_overlapping(start, end, from);
  const bool unending = rule.end == RepeatEnd::Never || (rule.end == RepeatEnd::On && rule.end_value >= to);
  if (unending && start >= -kLatest && start < lower && to > lower && to <= kLatest &&
      sub_ms(to - 1, lower) > longest_wait_ms(rule) + kClockRoomMs) {
    const std::optional<int64_t> first = first_occurrence(rule, start);
    if (first && *first < lower) return true;
  }
  return !occurrences_overlapping(rule, start, end, from, to).empty();
}

int64_t occurrence_time_of_day(const RepeatRule& rule, int64_t start) {
  const int64_t time = to_local(start).ms_of_day;
  if (rule.kind == RepeatKind::Custom && rule.unit == RepeatUnit::Week) return time - time % kMinuteMs;
  return time;
}

std::optional<int64_t> first_occurrence(const RepeatRule& rule, int64_t start) {
  std::optional<int64_t> first;
  expand(rule, start, start, kLatest, [&](int64_t t) {
    first = t;
    return false;
  });
  return first;
}

std::optional<std::string> rrule_of(const RepeatRule& rule, int64_t start, bool all_day) {
  // A start beyond the clipped years is the series' one occurrence (expand),
  // which no RRULE describes.
  if (start < -kLatest) return std::nullopt;
  const auto first = first_occurrence(rule, start);
  if (!first) return std::nullopt;
  const Series s(rule, *first);
  std::string text;
  switch (rule.kind) {
    case RepeatKind::Daily:
      text = "FREQ=DAILY";
      break;
    case RepeatKind::Weekly:
      text = "FREQ=WEEKLY";
      break;
    case RepeatKind::Workdays:
      if (s.weekday == 0 || s.weekday == 6) return std::nullopt;
      text = "FREQ=WEEKLY;BYDAY=MO,TU,WE,TH,FR";
      break;
    case RepeatKind::Monthly:
      if (!fits_every_month(rule.day)) return std::nullopt;
      text = "FREQ=MONTHLY";
      break;
    case RepeatKind::MonthlyNth:
      if (rule.nth > 4) return std::nullopt;
      text = fmt::format("FREQ=MONTHLY;BYDAY={}{}", rule.nth, rule_day(rule.weekday));
      break;
    case RepeatKind::Yearly:
      if (!fits_every_year(rule.month, rule.day)) return std::nullopt;
      text = "FREQ=YEARLY";
      break;
    case RepeatKind::Custom:
      switch (rule.unit) {
        case RepeatUnit::Day:
          text = "FREQ=DAILY";
          break;
        case RepeatUnit::Week:
          text = "FREQ=WEEKLY";
          break;
        case RepeatUnit::Month:
          if (rule.by_nth_weekday ? rule.nth > 4 : !fits_every_month(s.date.day)) return std::nullopt;
          text = "FREQ=MONTHLY";
          break;
        case RepeatUnit::Year:
          if (!fits_every_year(s.date.month, s.date.day)) return std::nullopt;
          text = "FREQ=YEARLY";
          break;
      }
      break;
  }
  if (rule.interval > 1) text += fmt::format(";INTERVAL={}", rule.interval);
  if (rule.kind == RepeatKind::Custom && rule.unit == RepeatUnit::Week) {
    const std::vector<int> days = rule.weekdays.empty() ? std::vector<int>{s.weekday} : rule.weekdays;
    text += ";BYDAY=";
    for (size_t i = 0; i < days.size(); ++i) text += (i ? "," : "") + rule_day(days[i]);
    // The page counts its weeks from Sunday.
    text += ";WKST=SU";
  }
  if (rule.kind == RepeatKind::Custom && rule.unit == RepeatUnit::Month && rule.by_nth_weekday)
    text += fmt::format(";BYDAY={}{}", rule.nth, rule_day(rule.weekday));
  if (rule.end == RepeatEnd::On)
    text += ";UNTIL=" + (all_day ? ics_date_of_local(rule.end_value) : ics_utc_datetime(rule.end_value));
  if (rule.end == RepeatEnd::After) text += fmt::format(";COUNT={}", rule.end_value);
  return text;
}

}  // namespace tamrisk::domain
