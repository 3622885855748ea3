// task_series: the repeating tasks a ranged calendar view needs besides the
// rows that overlap its range. A series is stored once, at its first
// occurrence, so a month view of a weekly meeting that began last year finds
// no row in the month; the page expands the rule itself and needs the row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/recurrence.h"
#include "domain/task.h"
#include "store/pool.h"
#include "store/store_error.h"
#include "store/tasks.h"

namespace tamrisk::tasks {

// Live tasks with a non-empty recurring_rule and a start before `to`, ordered
// by start, with their participants.
store::Result<std::vector<domain::Task>> list_series_before(pool::PooledConn& conn, int64_t to);
// The same tasks, in the same order, as lists write them (tasks.h).
store::Status for_each_listed_series_before(pool::PooledConn& conn, int64_t to,
                                           const std::function<void(const ListedTask&)>& visit);
// How far before a range the page looks for occurrences of the series a
// ranged list answers: it expands them over 60 days either side of the day
// it shows, which lies in the range, from a day before that; and a day more
// for the page's time zone, which need not be this process's.
inline constexpr int64_t kSeriesLookBackMs = 62 * 86'400'000LL;
// The tasks of for_each_listed_series_before(to) but those the page cannot
// show from `from` on: a series that starts before from − kSeriesLookBackMs
// and whose rule ends for certain before then (its end instant lies before
// it, or its count of occurrences cannot reach it), or cannot be read (a
// task that does not repeat, shown only at its start). Each is left out by
// its start and rule alone, without its row being read; those whose reach
// (fill_series_reaches) lies before from − kSeriesLookBackMs are not read
// at all, so that the series that ended long before a range cost it
// nothing.
store::Status for_each_listed_series_shown(pool::PooledConn& conn, int64_t from, int64_t to,
                                          const std::function<void(const ListedTask&)>& visit);
// The live series that start before ?1, as a statement's condition.
inline constexpr std::string_view kSeriesBeforeCondition =
    "deleted_at IS NULL AND recurring_rule IS NOT NULL AND recurring_rule <> '' AND start_at IS "
    "NOT NULL AND start_at < ?1";
// A statement of `columns` of the series that start before ?1 and whose
// reach (fill_series_reaches) is at least ?2 or is still to be written,
// read through the reach's index.
std::string series_reaching_sql(std::string_view columns);
// The rules of many series read once for each text: a calendar's series
// share a few rule texts ("weekly:1"), and a look through the series of
// years reads the same ones again and again.
class RuleTexts {
 public:
  // The rule of `text`, none when it cannot be read; valid while this lives.
  const std::optional<domain::RepeatRule>& rule_of(std::string_view text);

 private:
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  std::unordered_map<std::string, std::optional<domain::RepeatRule>, Hash, std::equal_to<>> rules_;
};
// Whether the series of `rule` that starts at `start` may have an occurrence
// starting at or after `earliest`, told from the rule alone, without
// expanding it: false only for a series certain to have ended before then
// (its end instant lies before it, or its count of occurrences cannot reach
// it). A series that starts at or after `earliest` may.
bool may_repeat_from(const domain::RepeatRule& rule, int64_t start, int64_t earliest);
// The latest instant at or after which that series may have an occurrence
// starting, at least its start: may_repeat_from(rule, start, earliest)
// holds exactly when earliest <= repeat_reach(rule, start). INT64_MAX for a
// series without an end.
int64_t repeat_reach(const domain::RepeatRule& rule, int64_t start);
// Writes the reach of every live series that has none: repeat_reach of its
// rule and start, its start for a rule that cannot be read. In a
// transaction of its own (a savepoint inside an open one); only reads when
// none is missing.
store::Status fill_series_reaches(pool::PooledConn& conn);

}  // namespace tamrisk::tasks
