#include "store/task_series.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <optional>
#include <utility>

#include "domain/recurrence.h"

#include "store/task_rows.h"
#include "store/tasks.h"

namespace tamrisk::tasks {

namespace {

// The series before ?1 by start, selecting `columns`.
std::string series_before(std::string_view columns) {
  return fmt::format("SELECT {} FROM task WHERE {} ORDER BY start_at", columns,
                     kSeriesBeforeCondition);
}

}  // namespace

store::Result<std::vector<domain::Task>> list_series_before(pool::PooledConn& conn, int64_t to) {
  static const std::string sql = series_before(kTaskColumns);
  sqlite::Statement stmt = TRY(sqlite::Statement::prepare(conn.conn(), sql));
  TRY_STATUS(stmt.bind(1, to));
  std::vector<domain::Task> out;
  while (TRY(stmt.step())) out.push_back(TRY(read_row(stmt)));
  TRY_STATUS(load_participants(conn, out));
  return out;
}

store::Status for_each_listed_series_before(pool::PooledConn& conn, int64_t to,
                                           const std::function<void(const ListedTask&)>& visit) {
  static const std::string sql = series_before(fmt::format("{}, rowid", kListedColumns));
  sqlite::Statement stmt = TRY(sqlite::Statement::prepare(conn.conn(), sql));
  TRY_STATUS(stmt.bind(1, to));
  return for_each_listed_row(conn, stmt, visit);
}

namespace {

// Whether the page may show an occurrence of the series starting at `start`
// at or after `earliest`: a series whose rule cannot be read shows only its
// row, at its start.
bool may_show_from(RuleTexts& rules, std::string_view rule_text, int64_t start, int64_t earliest) {
  if (start >= earliest) return true;
  const std::optional<domain::RepeatRule>& rule = rules.rule_of(rule_text);
  return rule && may_repeat_from(*rule, start, earliest);
}

}  // namespace

const std::optional<domain::RepeatRule>& RuleTexts::rule_of(std::string_view text) {
  if (const auto found = rules_.find(text); found != rules_.end()) return found->second;
  return rules_.emplace(std::string(text), domain::parse_repeat_rule(text)).first->second;
}

std::string series_reaching_sql(std::string_view columns) {
  return fmt::format(
      "SELECT {0} FROM task INDEXED BY idx_task_series_reach WHERE {1} AND series_reach >= ?2 "
      "UNION ALL "
      "SELECT {0} FROM task INDEXED BY idx_task_series_reach WHERE {1} AND series_reach IS NULL",
      columns, kSeriesBeforeCondition);
}

store::Status for_each_listed_series_shown(pool::PooledConn& conn, int64_t from, int64_t to,
                                          const std::function<void(const ListedTask&)>& visit) {
  static const std::string candidates = series_reaching_sql("start_at, recurring_rule, rowid");
  const int64_t earliest =
      from < INT64_MIN + kSeriesLookBackMs ? INT64_MIN : from - kSeriesLookBackMs;
  std::vector<std::pair<int64_t, int64_t>> shown;
  {
    RuleTexts rules;
    sqlite::Statement stmt = TRY(sqlite::Statement::prepare(conn.conn(), candidates));
    TRY_STATUS(stmt.bind_all(to, earliest));
    while (TRY(stmt.step())) {
      const int64_t start = TRY(stmt.get_i64(0));
      const std::string_view rule = sqlite::value_text(sqlite3_column_value(stmt.handle(), 1));
      if (may_show_from(rules, rule, start, earliest)) shown.emplace_back(start, TRY(stmt.get_i64(2)));
    }
  }
  if (shown.empty()) return {};
  // The order of for_each_listed_series_before: by start, then as stored.
  std::ranges::sort(shown);
  // The chosen rows are read by one statement, in the order of the array
  // of their rowids: a statement run anew for each row opened and closed
  // its cursor each time, which cost more than reading the row.
  // The array's elements come as columns of their own names, beside
  // which the task's columns keep theirs.
  static const std::string rows_sql = fmt::format(
      "SELECT {}, task.rowid FROM (SELECT key AS place, value AS chosen_row FROM json_each(?1)) "
      "AS chosen CROSS JOIN task ON task.rowid = chosen.chosen_row ORDER BY chosen.place",
      kListedColumns);
  std::string rowids = "[";
  for (const auto& [start, rowid] : shown) fmt::format_to(std::back_inserter(rowids), "{},", rowid);
  rowids.back() = ']';
  sqlite::Statement rows = TRY(sqlite::Statement::prepare(conn.conn(), rows_sql));
  TRY_STATUS(rows.bind(1, std::string_view(rowids)));
  return for_each_listed_row(conn, rows, visit);
}

bool may_repeat_from(const domain::RepeatRule& rule, int64_t start, int64_t earliest) {
  return earliest <= repeat_reach(rule, start);
}

int64_t repeat_reach(const domain::RepeatRule& rule, int64_t start) {
  constexpr int64_t kEndless = INT64_MAX;
  switch (rule.end) {
    case domain::RepeatEnd::Never:
      return kEndless;
    case domain::RepeatEnd::On:
      return rule.end_value == 0 ? kEndless : std::max(start, rule.end_value);
    case domain::RepeatEnd::After: {
      if (rule.end_value == 0) return kEndless;
      // The occurrences are counted from the first, which the waits below
      // allow to come up to two periods after the start; the sixth or a
      // later weekday of a month lies further on, and is found.
      const bool far_first = rule.kind == domain::RepeatKind::Custom &&
                             rule.unit == domain::RepeatUnit::Month && rule.by_nth_weekday &&
                             rule.nth > 5;
      const int64_t first = far_first ? domain::first_occurrence(rule, start).value_or(start) : start;
      // Counts and intervals are at most sixteen and three digits: the
      // reach is figured in long double, far past any instant.
      const long double reach = static_cast<long double>(first) +
                                (static_cast<long double>(rule.end_value) + 2) *
                                    static_cast<long double>(domain::longest_wait_ms(rule)) +
                                2.0L * 86'400'000;
      if (reach >= static_cast<long double>(kEndless)) return kEndless;
      if (reach <= static_cast<long double>(start)) return start;
      return static_cast<int64_t>(std::floor(reach));
    }
  }
  return kEndless;
}

store::Status fill_series_reaches(pool::PooledConn& conn) {
  static const std::string unfilled =
      "SELECT rowid, start_at, recurring_rule FROM task INDEXED BY idx_task_series_reach WHERE "
      "series_reach IS NULL AND deleted_at IS NULL AND recurring_rule <> '' LIMIT 512";
  struct Unfilled {
    int64_t row;
    std::optional<int64_t> start;
    std::string rule;
  };
  auto read_unfilled = [&](std::vector<Unfilled>& rows) -> store::Status {
    rows.clear();
    sqlite::Statement stmt = TRY(sqlite::Statement::prepare(conn.conn(), unfilled));
    while (TRY(stmt.step()))
      rows.push_back({TRY(stmt.get_i64(0)), TRY(stmt.get_opt_i64(1)), TRY(stmt.get_text(2))});
    return {};
  };
  RuleTexts rules;
  auto write_reaches = [&](const std::vector<Unfilled>& rows) -> store::Status {
    sqlite::Statement update =
        TRY(sqlite::Statement::prepare(conn.conn(), "UPDATE task SET series_reach = ?1 WHERE rowid = ?2"));
    for (const Unfilled& r : rows) {
      // A series without a start is in no range: any reach marks it done.
      const std::optional<domain::RepeatRule>& rule = rules.rule_of(r.rule);
      const int64_t reach = !r.start ? INT64_MIN : rule ? repeat_reach(*rule, *r.start) : *r.start;
      TRY_STATUS(update.reset());
      TRY_STATUS(update.bind_all(reach, r.row));
      TRY(update.run());
    }
    return {};
  };
  return fill_missing<std::vector<Unfilled>>(conn, read_unfilled, write_reaches,
                                              "写入重复任务的范围失败");
}

}  // namespace tamrisk::tasks
