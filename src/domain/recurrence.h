// Repeating tasks: the rule texts the page writes into recurringRule, read
// and expanded into occurrence starts exactly as the page expands them
// (web/src/lib/recurrence.ts follows the same steps; the table of cases in
// tests/data/repeat_cases.json holds both to it).
//
// The rule texts, fields separated by ":":
//   daily:N  workdays  weekly:N  monthly:D  monthly_nth:K:W  yearly:M-D
//   ivl:N:U:SEGMENT:END   U one of d w m y; SEGMENT the weekdays of a weekly
//     rule ("1,3", 0 = Sunday) or "nth:K:W" for a monthly one; END "never",
//     "on:<instant>" (the last instant an occurrence may start) or
//     "after:<count>".
// A number is one to three ASCII digits (the end's instant and count up to
// sixteen); a missing or unreadable interval or K counts as 1, a W as 0. A
// text of another kind, a yearly rule without two numbers, or a custom rule
// of another unit cannot be read, and a task with such a rule does not repeat.
//
// Occurrences keep the series start's local wall-clock time (daylight-saving
// changes do not move them) and follow Date's calendar carry: the 31st of a
// 30-day month is the 1st of the next, the fifth Sunday of a month with four
// is in the month after. A series' occurrences never start before its start.
// Pure functions of their arguments and the local zone; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tamrisk::domain {

enum class RepeatKind { Daily, Workdays, Weekly, Monthly, MonthlyNth, Yearly, Custom };
enum class RepeatUnit { Day, Week, Month, Year };
enum class RepeatEnd { Never, On, After };

struct RepeatRule {
  RepeatKind kind = RepeatKind::Daily;
  int64_t interval = 1;  // daily, weekly, custom
  int64_t month = 0;     // yearly
  int64_t day = 0;       // monthly, yearly
  int64_t nth = 1;       // monthly_nth, custom monthly "nth"
  int64_t weekday = 0;   // monthly_nth, custom monthly "nth" (taken mod 7)
  // Custom rules only.
  RepeatUnit unit = RepeatUnit::Week;
  bool by_nth_weekday = false;    // monthly on the K-th weekday W
  std::vector<int> weekdays;      // weekly: sorted, distinct, 0..6; empty = the start's
  RepeatEnd end = RepeatEnd::Never;
  int64_t end_value = 0;  // the instant of "on", the count of "after"; 0 = no end

  bool operator==(const RepeatRule&) const = default;
};

std::optional<RepeatRule> parse_repeat_rule(std::string_view text);

// The detached and skipped occurrence starts of repeating tasks, by task id.
using TakenOut = std::unordered_map<std::string, std::set<int64_t>>;

// No expansion answers more starts than this, however wide the window.
inline constexpr size_t kMaxOccurrences = 1000;

// The occurrence starts t of the series that begins at `start`, with
// from <= t <= to, ascending. Starts in `taken_out` (detached or skipped
// occurrences) are left out, the series start among them: its occurrence is
// one like the others, and a copy detached from it stands in its place.
std::vector<int64_t> occurrence_starts(const RepeatRule& rule, int64_t start, int64_t from,
                                       int64_t to, const std::set<int64_t>& taken_out = {});

// The occurrence starts of a series whose occurrences last `duration` ms
// (30 minutes when it has no end, as for a single task) that overlap
// [from, to): t < to and t + duration > from.
std::vector<int64_t> occurrences_overlapping(const RepeatRule& rule, int64_t start,
                                             std::optional<int64_t> end, int64_t from, int64_t to,
                                             const std::set<int64_t>& taken_out = {});

// The longest a series of the rule may wait, in days of the calendar, from
// one occurrence to the next (and, but for a day or a weekday of the month
// past its end, from its start to its first occurrence),
// with room for the calendar's carry (the 31st of a short month is the 1st
// of the next, a fifth weekday may lie in the month after, a leap day in
// March). A clock change may lengthen a wait by up to a day.
int64_t longest_wait_ms(const RepeatRule& rule);
// Whether occurrences_overlapping(rule, start, end, from, to) answers any
// occurrence. Told from the series' first occurrence alone where that lies
// before the window, the rule does not end in it, and the window is longer
// than the longest wait: some occurrence lies in it then. Else the rule is
// expanded.
bool has_occurrence_overlapping(const RepeatRule& rule, int64_t start, std::optional<int64_t> end,
                                int64_t from, int64_t to);
// The local time of day, in ms after midnight, at which the series'
// occurrences start: its start's, to the minute for a custom weekly rule. On
// a day whose clock skips that time the occurrence starts later, yet the
// series keeps this time on the days after.
int64_t occurrence_time_of_day(const RepeatRule& rule, int64_t start);

// The series' first occurrence (its start for every rule whose pattern the
// start fits), or none when the rule ends before it.
std::optional<int64_t> first_occurrence(const RepeatRule& rule, int64_t start);

// The RRULE value (RFC 5545) that gives the same occurrences from the first
// one on, when there is one. Rules whose calendar carry has no RRULE form (a
// day past 28, a fifth weekday, a leap day, workdays from a weekend) give
// none, and so do an ended rule and a start outside the years the expansion
// reckons with (its one occurrence). `all_day` writes the end as a date.
std::optional<std::string> rrule_of(const RepeatRule& rule, int64_t start, bool all_day);

}  // namespace tamrisk::domain
