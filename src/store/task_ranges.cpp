// The range engine: the tasks overlapping a range, read class by class of
// how long they last and merged in the range's order.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>

#include "store/task_rows.h"
#include "store/tasks.h"

namespace tamrisk::tasks {
namespace {

using sqlite::Statement;

// A range is read through idx_task_span, which files the live timed tasks by
// how long they last: of the tasks that last at most kSpanLimits[k], only
// those starting within that span before the range can reach into it, so
// each class is read from there on and no further back. The class
// expression is the index's own, term for term, or the planner would not
// match it; the last class, longer than any limit, is read from its start.
constexpr std::array<int64_t, 5> kSpanLimits{3'600'000, 86'400'000, 604'800'000,
                                             2'678'400'000, kLongTaskMs};

// The class expression of idx_task_span and idx_task_feed.
std::string span_class() {
  std::string span = "CASE";
  for (size_t k = 0; k < kSpanLimits.size(); ++k)
    span += fmt::format(" WHEN COALESCE(end_at, start_at + 1800000) - start_at <= {} THEN {}",
                        kSpanLimits[k], k);
  return span + fmt::format(" ELSE {} END", kSpanLimits.size());
}

// The condition that picks the rows of class k overlapping [?1, ?2); the
// earliest start of class k is bound to ?3 in the class's own statement and
// to ?(k + 3) in the statement of every class at once.
std::string class_overlap(size_t k, int earliest_parameter) {
  std::string where = fmt::format(
      "deleted_at IS NULL AND start_at IS NOT NULL AND {} = {}", span_class(), k);
  if (k < kSpanLimits.size()) where += fmt::format(" AND start_at >= ?{}", earliest_parameter);
  return where + " AND start_at < ?2 AND COALESCE(end_at, start_at + 1800000) > ?1";
}

constexpr size_t kSpanClasses = kSpanLimits.size() + 1;
// The last class, longer than any limit, has no earliest start: a task of
// years would be read in every range after its start. Its tasks still
// running at the range are found through their end in idx_task_long (whose
// condition, the class's own, this repeats term for term), put in the
// range's order here, and then read one by one by rowid. Named: by the
// start, the planner may prefer idx_task_range, which reads them all.
constexpr size_t kLongClass = kSpanLimits.size();
const std::string& long_rows_sql() {
  static const std::string sql = fmt::format(
      "SELECT start_at, rowid FROM task INDEXED BY idx_task_long WHERE {} AND "
      "COALESCE(end_at, start_at + 1800000) > ?1 AND start_at < ?2",
      long_task_condition());
  return sql;
}

// One statement per class over `columns`, each in the index's order (by
// start, then as stored; or by start alone through idx_task_feed), merged
// here rather than by a compound SELECT: the compound one copies every
// column of every row through each level of its merge. The start and the
// rowid close the column list. The long class's statement reads the row
// ?1, still live: a read outside a transaction may meet it deleted since
// its rowid was found.
std::array<std::string, kSpanClasses> class_statements(std::string_view columns,
                                                       RangeStatements::Order order) {
  const bool feed = order == RangeStatements::Order::ByStartFromFeedIndex;
  std::array<std::string, kSpanClasses> out;
  for (size_t k = 0; k < kLongClass; ++k)
    out[k] = fmt::format("SELECT {}, start_at, task.rowid FROM task{} WHERE {} ORDER BY start_at{}",
                         columns, feed ? " INDEXED BY idx_task_feed" : "", class_overlap(k, 3),
                         feed ? "" : ", task.rowid");
  out[kLongClass] =
      fmt::format("SELECT {}, start_at, task.rowid FROM task WHERE task.rowid = ?1 AND "
                  "deleted_at IS NULL",
                  columns);
  return out;
}

const std::array<std::string, kSpanClasses>& class_rows_sql() {
  static const std::array<std::string, kSpanClasses> sql =
      class_statements(kTaskColumns, RangeStatements::Order::Listed);
  return sql;
}

const RangeStatements& class_listed_sql() {
  static const RangeStatements sql(kListedColumns);
  return sql;
}

// The participants of class k's tasks in the range, in the order of the
// tasks and then of the members, read beside the tasks' own rows: joined to
// them, a task's row would come once per participant. Read class by class,
// each in the index's order, no sort is needed.
const std::array<std::string, kSpanClasses>& class_participants_sql() {
  static const std::array<std::string, kSpanClasses> sql = [] {
    std::array<std::string, kSpanClasses> out;
    for (size_t k = 0; k < kLongClass; ++k)
      out[k] = fmt::format(
          "SELECT task_participant.member_id, start_at, task.rowid FROM task CROSS JOIN "
          "task_participant ON task_participant.task_id = task.id WHERE {} "
          "ORDER BY start_at, task.rowid, task_participant.member_id",
          class_overlap(k, 3));
    out[kLongClass] =
        "SELECT task_participant.member_id, start_at, task.rowid FROM task CROSS JOIN "
        "task_participant ON task_participant.task_id = task.id WHERE task.rowid = ?1 AND "
        "task.deleted_at IS NULL ORDER BY task_participant.member_id";
    return out;
  }();
  return sql;
}

// A statement read in order, with the order key of the row it stands on:
// the task's start and its rowid, its last two columns. A cursor over given
// rows runs its statement once for each of them in turn.
struct Cursor {
  std::optional<Statement> stmt;
  int64_t start_at = 0;
  int64_t row = 0;
  bool on_row = false;
  std::optional<std::vector<int64_t>> rows;
  size_t next_row = 0;
  bool bound = false;

  Status advance() {
    if (!rows) return step();
    for (;;) {
      if (bound) {
        TRY_STATUS(step());
        if (on_row) return {};
      }
      if (next_row == rows->size()) return {};
      TRY_STATUS(stmt->reset());
      TRY_STATUS(stmt->bind(1, (*rows)[next_row++]));
      bound = true;
    }
  }
  bool before(const Cursor& other) const {
    return start_at < other.start_at || (start_at == other.start_at && row < other.row);
  }

 private:
  Status step() {
    on_row = TRY(stmt->step());
    if (on_row) {
      const int last = stmt->column_count() - 1;
      start_at = sqlite3_column_int64(stmt->handle(), last - 1);
      row = sqlite3_column_int64(stmt->handle(), last);
    }
    return {};
  }
};

using ClassCursors = std::array<Cursor, kSpanClasses>;

// The rowids of the long class's tasks overlapping [from, to), in the
// range's order.
Result<std::vector<int64_t>> long_rows(PooledConn& conn, int64_t from, int64_t to) {
  Statement stmt = TRY(Statement::prepare(conn.conn(), long_rows_sql()));
  TRY_STATUS(stmt.bind_all(from, to));
  std::vector<std::pair<int64_t, int64_t>> keyed;
  while (TRY(stmt.step())) keyed.emplace_back(TRY(stmt.get_i64(0)), TRY(stmt.get_i64(1)));
  std::ranges::sort(keyed);
  std::vector<int64_t> rows;
  rows.reserve(keyed.size());
  for (const auto& [start, row] : keyed) rows.push_back(row);
  return rows;
}

// The statements of every class bound to [from, to), each on its first row.
Status open_classes(PooledConn& conn, const std::array<std::string, kSpanClasses>& sql,
                    int64_t from, int64_t to, ClassCursors& classes) {
  for (size_t k = 0; k < kSpanClasses; ++k) {
    Cursor& c = classes[k];
    c.stmt.emplace(TRY(Statement::prepare(conn.conn(), sql[k])));
    if (k == kLongClass) {
      c.rows = TRY(long_rows(conn, from, to));
    } else {
      TRY_STATUS(c.stmt->bind_all(from, to));
      const int64_t limit = kSpanLimits[k];
      TRY_STATUS(c.stmt->bind(3, from < INT64_MIN + limit ? INT64_MIN : from - limit));
    }
    TRY_STATUS(c.advance());
  }
  return {};
}

// The class whose row comes next in the range's order; none once every
// class is read.
Cursor* next_class(ClassCursors& classes, size_t& k) {
  Cursor* next = nullptr;
  for (size_t i = 0; i < kSpanClasses; ++i)
    if (classes[i].on_row && (!next || classes[i].before(*next))) {
      next = &classes[i];
      k = i;
    }
  return next;
}

}  // namespace

const std::string& long_task_condition() {
  static const std::string condition = fmt::format(
      "deleted_at IS NULL AND start_at IS NOT NULL AND "
      "COALESCE(end_at, start_at + 1800000) - start_at > {}",
      kLongTaskMs);
  return condition;
}

static_assert(RangeStatements::kClasses == kSpanClasses);

RangeStatements::RangeStatements(std::string_view columns, Order order)
    : sql_(class_statements(columns, order)) {}

Status RangeStatements::for_each(PooledConn& conn, int64_t from, int64_t to,
                                 const std::function<Status(const Row&)>& visit) const {
  ClassCursors rows;
  TRY_STATUS(open_classes(conn, sql_, from, to, rows));
  size_t k = 0;
  while (Cursor* next = next_class(rows, k)) {
    TRY_STATUS(visit(Row{*next->stmt, next->start_at, next->row}));
    TRY_STATUS(next->advance());
  }
  return {};
}

Status for_each_in_range(PooledConn& conn, int64_t from, int64_t to,
                         const std::function<void(const Task&)>& visit) {
  // Each class's rows and beside them its tasks' participants.
  ClassCursors rows, members;
  TRY_STATUS(open_classes(conn, class_rows_sql(), from, to, rows));
  TRY_STATUS(open_classes(conn, class_participants_sql(), from, to, members));
  Task task;
  // Member texts of the tasks before, kept for their room.
  std::vector<std::string> spare;
  size_t k = 0;
  while (Cursor* next = next_class(rows, k)) {
    for (std::string& member : task.participants) spare.push_back(std::move(member));
    TRY_STATUS(read_into(*next->stmt, task));
    Cursor& member = members[k];
    while (member.on_row && member.before(*next)) TRY_STATUS(member.advance());
    while (member.on_row && !next->before(member)) {
      if (spare.empty()) {
        task.participants.emplace_back();
      } else {
        task.participants.push_back(std::move(spare.back()));
        spare.pop_back();
      }
      TRY_STATUS(RowReader(*member.stmt).text_into(0, task.participants.back()));
      TRY_STATUS(member.advance());
    }
    visit(task);
    TRY_STATUS(next->advance());
  }
  return {};
}

Status for_each_listed_in_range(PooledConn& conn, int64_t from, int64_t to,
                                const std::function<void(const ListedTask&)>& visit) {
  ListedReader reader(conn);
  ListedTask listed;
  return class_listed_sql().for_each(conn, from, to, [&](const RangeStatements::Row& row) -> Status {
    TRY_STATUS(reader.read(row.stmt, row.rowid, listed));
    visit(listed);
    return {};
  });
}

Result<std::vector<Task>> list_range(PooledConn& conn, int64_t from, int64_t to) {
  std::vector<Task> out;
  out.reserve(1024);
  TRY_STATUS(for_each_in_range(conn, from, to, [&](const Task& task) { out.push_back(task); }));
  return out;
}

}  // namespace tamrisk::tasks
