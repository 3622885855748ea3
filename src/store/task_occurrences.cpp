#include "store/task_occurrences.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <array>
#include <climits>
#include <mutex>
#include <string>
#include <unordered_set>

#include "domain/clock.h"
#include "store/task_series.h"
#include "store/tasks.h"

namespace tamrisk::tasks {
namespace {

using domain::Task;
using sqlite::Statement;

constexpr size_t kLoggedRuleChars = 200;

void log_unreadable_once(std::string_view text) {
  static std::mutex mutex;
  static std::unordered_set<std::string> logged;
  const std::string shown(text.substr(0, kLoggedRuleChars));
  {
    std::lock_guard lock(mutex);
    if (logged.size() >= kMaxUnreadableLogged || !logged.insert(shown).second) return;
  }
  spdlog::warn("读不懂的重复规则，按不重复处理：{}", shown);
}

// A row without an end counts as half an hour long, as in every range.
constexpr int64_t kUnendedRowMs = 1'800'000;

// The most series taken_out_of looks up one by one; more read every row.
constexpr size_t kSeriesLookedUpOneByOne = 8;

std::optional<domain::RepeatRule> readable_rule_text(std::string_view text) {
  if (text.empty()) return std::nullopt;
  auto rule = domain::parse_repeat_rule(text);
  if (!rule) log_unreadable_once(text);
  return rule;
}

bool is_series(const Task& task) { return task.start_at && readable_rule(task).has_value(); }

const std::set<int64_t>& taken_from(const domain::TakenOut& taken_out, const std::string& id) {
  static const std::set<int64_t> kNone;
  const auto found = taken_out.find(id);
  return found == taken_out.end() ? kNone : found->second;
}

// The occurrences of a repeating task overlapping [from, to), as copies.
void append_occurrences(const Task& task, const domain::RepeatRule& rule,
                        const domain::TakenOut& taken_out, int64_t from, int64_t to,
                        std::vector<Task>& out) {
  const int64_t start = *task.start_at;
  for (int64_t at : domain::occurrences_overlapping(rule, start, task.end_at, from, to,
                                                    taken_from(taken_out, task.id))) {
    Task copy = task;
    copy.start_at = at;
    if (task.end_at) copy.end_at = domain::add_ms(at, domain::sub_ms(*task.end_at, start));
    out.push_back(std::move(copy));
  }
}

bool by_start(const Task& a, const Task& b) { return a.start_at < b.start_at; }

// The repeating tasks that reach into [from, to) and are not among `listed`.
store::Result<std::vector<Task>> series_besides(pool::PooledConn& conn, int64_t from, int64_t to,
                                                const std::vector<Task>& listed) {
  std::unordered_set<std::string_view> seen;
  for (const Task& task : listed) seen.insert(task.id);
  std::vector<Task> series = TRY(list_series_into(conn, from, to));
  std::erase_if(series, [&](const Task& t) { return seen.contains(t.id) || !is_series(t); });
  return series;
}

}  // namespace

std::optional<domain::RepeatRule> readable_rule(const Task& task) {
  if (!task.recurring_rule) return std::nullopt;
  return readable_rule_text(*task.recurring_rule);
}

store::Result<domain::TakenOut> taken_out_of(pool::PooledConn& conn, const std::vector<Task>& tasks) {
  domain::TakenOut taken_out;
  std::unordered_set<std::string_view> series;
  for (const Task& task : tasks)
    if (is_series(task)) series.insert(task.id);
  if (series.empty()) return taken_out;
  // The skipped rows and the copies are found by their series: a few series
  // (a shared task's feed, the booking page, a month) each look theirs up,
  // through the skipped rows' key and the copies' own index, instead of
  // reading the rows of every series there is; many (a whole feed) read
  // them all, in two statements, one row per taken-out start. The copies
  // are read from their own index, which holds nothing else: read through
  // the live rows, they cost a read of every task. Named, or a planner
  // without statistics may prefer another partial index of the live rows.
  constexpr std::string_view kCopies =
      "FROM task INDEXED BY idx_task_detached WHERE deleted_at IS NULL AND recurrence_parent IS NOT "
      "NULL AND recurrence_occurrence IS NOT NULL";
  if (series.size() <= kSeriesLookedUpOneByOne) {
    static const std::array<std::string, 2> by_series = {
        "SELECT occurrence_start FROM recurrence_exception WHERE task_id = ?1",
        fmt::format("SELECT recurrence_occurrence {} AND recurrence_parent = ?1", kCopies)};
    for (const std::string& sql : by_series) {
      Statement stmt = TRY(Statement::prepare(conn.conn(), sql));
      for (std::string_view id : series) {
        TRY_STATUS(stmt.reset());
        TRY_STATUS(stmt.bind(1, id));
        while (TRY(stmt.step())) taken_out[std::string(id)].insert(TRY(stmt.get_i64(0)));
      }
    }
    return taken_out;
  }
  static const std::array<std::string, 2> every_row = {
      "SELECT task_id, occurrence_start FROM recurrence_exception",
      fmt::format("SELECT recurrence_parent, recurrence_occurrence {}", kCopies)};
  for (const std::string& sql : every_row) {
    Statement stmt = TRY(Statement::prepare(conn.conn(), sql));
    while (TRY(stmt.step())) {
      std::string id = TRY(stmt.get_text(0));
      if (!series.contains(id)) continue;
      taken_out[std::move(id)].insert(TRY(stmt.get_i64(1)));
    }
  }
  return taken_out;
}

store::Result<std::vector<Task>> list_series_into(pool::PooledConn& conn, int64_t from, int64_t to) {
  // A series before `to` reaches the window only if an occurrence starts
  // after from − its length, so at or before its reach (fill_series_reaches):
  // of those lasting at most kLongTaskMs, only the ones whose reach is at
  // least from − kLongTaskMs + 1 are candidates, found through the reach's
  // index; then those whose reach is still to be written, and the longer
  // ones, few, through idx_task_long. Of each candidate only the start, end
  // and rule are read to choose: most of what is left ended before the
  // window too, and is told so by its rule alone, without building its task
  // or expanding its rule from its start. The three sets do not meet.
  static const std::string candidates = [] {
    constexpr std::string_view columns = "start_at, end_at, recurring_rule, rowid";
    return fmt::format(
        "{0} UNION ALL SELECT {1} FROM task INDEXED BY idx_task_long WHERE {2} AND {3} AND "
        "series_reach < ?2",
        series_reaching_sql(columns), columns, long_task_condition(), kSeriesBeforeCondition);
  }();
  const int64_t reached_by =
      from < INT64_MIN + kLongTaskMs ? INT64_MIN : from - kLongTaskMs + 1;
  std::vector<std::pair<int64_t, int64_t>> chosen;  // start, rowid
  {
    RuleTexts rules;
    Statement stmt = TRY(Statement::prepare(conn.conn(), candidates));
    TRY_STATUS(stmt.bind_all(to, reached_by));
    while (TRY(stmt.step())) {
      const int64_t start = TRY(stmt.get_i64(0));
      const std::optional<int64_t> end = TRY(stmt.get_opt_i64(1));
      const std::string_view text = sqlite::value_text(sqlite3_column_value(stmt.handle(), 2));
      const std::optional<domain::RepeatRule>& rule = rules.rule_of(text);
      if (!rule) {
        log_unreadable_once(text);
        continue;
      }
      const int64_t rowid = TRY(stmt.get_i64(3));
      // The row itself is in the window.
      if (end.value_or(domain::add_ms(start, kUnendedRowMs)) > from) {
        chosen.emplace_back(start, rowid);
        continue;
      }
      const int64_t length = end ? std::max<int64_t>(0, domain::sub_ms(*end, start)) : kUnendedRowMs;
      if (!may_repeat_from(*rule, start, domain::add_ms(domain::sub_ms(from, length), 1))) continue;
      if (domain::has_occurrence_overlapping(*rule, start, end, from, to))
        chosen.emplace_back(start, rowid);
    }
  }
  // The order of list_series_before: by start, then as stored.
  std::ranges::sort(chosen);
  static const std::string row_sql = fmt::format("SELECT {} FROM task WHERE rowid = ?1", kTaskColumns);
  Statement row = TRY(Statement::prepare(conn.conn(), row_sql));
  std::vector<Task> series;
  series.reserve(chosen.size());
  for (const auto& [start, rowid] : chosen) {
    TRY_STATUS(row.reset());
    TRY_STATUS(row.bind(1, rowid));
    if (TRY(row.step())) series.push_back(TRY(read_row(row)));
  }
  TRY_STATUS(load_participants(conn, series));
  return series;
}

store::Result<std::vector<Task>> list_range_expanded(pool::PooledConn& conn, int64_t from,
                                                     int64_t to) {
  std::vector<Task> listed = TRY(list_range(conn, from, to));
  std::vector<Task> series = TRY(series_besides(conn, from, to, listed));
  std::vector<Task> out;
  out.reserve(listed.size());
  for (Task& task : listed) (is_series(task) ? series : out).push_back(std::move(task));
  if (series.empty()) return out;
  const domain::TakenOut taken_out = TRY(taken_out_of(conn, series));
  for (const Task& task : series) append_occurrences(task, *readable_rule(task), taken_out, from, to, out);
  std::stable_sort(out.begin(), out.end(), by_start);
  return out;
}

store::Result<std::vector<domain::Interval>> busy_spans(pool::PooledConn& conn, int64_t from,
                                                        int64_t to) {
  // The rows overlapping the window through the range engine, which reads
  // none of those that ended before it; a repeating task's row is counted
  // with its occurrences below.
  static const RangeStatements rows("end_at, recurring_rule");
  std::vector<domain::Interval> spans;
  RuleTexts rules;
  TRY_STATUS(rows.for_each(conn, from, to, [&](const RangeStatements::Row& row) -> store::Status {
    const std::optional<int64_t> end = TRY(row.stmt.get_opt_i64(0));
    if (!end) return {};
    if (sqlite3_column_type(row.stmt.handle(), 1) != SQLITE_NULL) {
      const std::string_view rule = sqlite::value_text(sqlite3_column_value(row.stmt.handle(), 1));
      if (!rule.empty() && rules.rule_of(rule)) return {};
    }
    spans.push_back({row.start_at, *end});
    return {};
  }));
  std::vector<Task> series = TRY(list_series_into(conn, from, to));
  std::erase_if(series, [](const Task& t) { return !t.end_at || !is_series(t); });
  if (series.empty()) return spans;
  const domain::TakenOut taken_out = TRY(taken_out_of(conn, series));
  std::vector<Task> occurrences;
  for (const Task& task : series)
    append_occurrences(task, *readable_rule(task), taken_out, from, to, occurrences);
  for (const Task& o : occurrences) spans.push_back({*o.start_at, *o.end_at});
  return spans;
}

}  // namespace tamrisk::tasks
