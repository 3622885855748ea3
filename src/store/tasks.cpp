#include "store/tasks.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <climits>
#include <functional>
#include <unordered_map>

#include "domain/validate.h"
#include "store/clock.h"
#include "domain/validate_text.h"
#include "platform/large_pages.h"
#include "store/task_text.h"

namespace tamrisk::tasks {
namespace {

using sqlite::Statement;

constexpr int64_t kDayMs = 86'400'000;
// list_all's rows and their order; for_each_live runs the same statement,
// so that tasks stored at the same instant come in the same order.
constexpr std::string_view kAllLiveTail = "WHERE deleted_at IS NULL ORDER BY created_at";
constexpr int64_t kSearchMaxLimit = 200;
// The order of the lists by start, read in order from idx_task_by_start:
// tasks that start together as stored, and those without a start before
// those starting at 0. It is the order the sort of the lists' rows as
// idx_task_range gave them had.
constexpr std::string_view kByStart = "ORDER BY COALESCE(start_at, 0), start_at IS NOT NULL";

std::string select_tasks(std::string_view tail) {
  return fmt::format("SELECT {} FROM task {}", kTaskColumns, tail);
}

// A range is read through idx_task_span, which files the live timed tasks by
// how long they last: of the tasks that last at most kSpanLimits[k], only
// those starting within that span before the range can reach into it, so
// each class is read from there on and no further back. The class
// expression is the index's own, term for term, or the planner would not
// match it; the last class, longer than any limit, is read from its start.
constexpr std::array<int64_t, 5> kSpanLimits{3'600'000, 86'400'000, 604'800'000,
                                             2'678'400'000, 31'622'400'000};

// The class expression of idx_task_span.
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
      "SELECT start_at, rowid FROM task INDEXED BY idx_task_long WHERE deleted_at IS NULL AND "
      "start_at IS NOT NULL AND "
      "COALESCE(end_at, start_at + 1800000) - start_at > {} AND "
      "COALESCE(end_at, start_at + 1800000) > ?1 AND start_at < ?2",
      kSpanLimits.back());
  return sql;
}

// One statement per class over `columns`, each in the index's order (by
// start, then as stored), merged here rather than by a compound SELECT: the
// compound one copies every column of every row through each level of its
// merge. The start and the rowid close the column list. The long class's
// statement reads the row ?1, still live: a read outside a transaction may
// meet it deleted since its rowid was found.
std::array<std::string, kSpanClasses> class_statements(std::string_view columns) {
  std::array<std::string, kSpanClasses> out;
  for (size_t k = 0; k < kLongClass; ++k)
    out[k] = fmt::format("SELECT {}, start_at, task.rowid FROM task WHERE {} ORDER BY start_at, task.rowid",
                         columns, class_overlap(k, 3));
  out[kLongClass] =
      fmt::format("SELECT {}, start_at, task.rowid FROM task WHERE task.rowid = ?1 AND "
                  "deleted_at IS NULL",
                  columns);
  return out;
}

const std::array<std::string, kSpanClasses>& class_rows_sql() {
  static const std::array<std::string, kSpanClasses> sql = class_statements(kTaskColumns);
  return sql;
}

const std::array<std::string, kSpanClasses>& class_listed_sql() {
  static const std::array<std::string, kSpanClasses> sql = class_statements(kListedColumns);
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

Status read_into(const Statement& row, Task& t);

// Whether the full-text index finds every row a search for `text` matches:
// its pieces are three characters long, so a text of one or two (a Chinese
// word often is) has none, and a text that is not valid UTF-8 may not be
// cut into characters the way the index cut the rows.
bool search_index_serves(std::string_view text) {
  size_t characters = 0;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const size_t length = lead < 0x80 ? 1 : lead >= 0xC2 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3 : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    if (lead == 0) return false;
    i += length;
    ++characters;
  }
  return characters >= 3;
}

// Rows are read straight into their place in the list. The list starts with
// room for a month of tasks: a Task is large, and growing a list of them step
// by step maps and faults in fresh memory at every step, which cost more than
// the query itself. Untouched reserved pages cost nothing.
Result<std::vector<Task>> read_all(Statement& stmt, size_t room = 1024) {
  std::vector<Task> out;
  out.reserve(room);
  platform::advise_large_pages(out.data(), room * sizeof(Task));
  while (TRY(stmt.step())) TRY_STATUS(read_into(stmt, out.emplace_back()));
  return out;
}

Result<std::vector<Task>> read_all_with_participants(PooledConn& conn, Statement& stmt,
                                                     size_t room = 1024) {
  std::vector<Task> out = TRY(read_all(stmt, room));
  TRY_STATUS(load_participants(conn, out));
  return out;
}

Status domain_status(std::expected<void, domain::DomainError> checked) {
  if (!checked) return std::unexpected(StoreError::domain(std::move(checked).error()));
  return {};
}

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// The listing of the row insert_row makes of `t`: a new row has no
// participants yet, and insert writes neither the meeting nor the
// coordinates, nor the place unless it keeps it.
std::string listing_of_new_row(const Task& t, bool keep_place) {
  Task row = t;
  row.participants.clear();
  std::optional<std::string> place = std::move(row.place);
  drop_meeting_and_place(row);
  if (keep_place) row.place = std::move(place);
  std::string out;
  json::append_text(out, row);
  return out;
}

// The 20 columns insert writes of a new task, in the order bind_new_row
// binds them, and its listing.
constexpr std::string_view kInsertColumns =
    "INSERT INTO task (id, project_id, title, note, start_at, end_at, all_day, status, kind, "
    "assignee_id, color, origin, visibility, version, created_at, updated_at, recurring_rule, "
    "recurrence_parent, recurrence_occurrence, created_by, listing";
constexpr int kInsertedColumns = 21;

Status check_new_row(const Task& t) {
  TRY_STATUS(domain_status(domain::validate_title(t.title)));
  return domain_status(domain::validate_time_range(t.start_at, t.end_at));
}

// Binds the task's 20 columns and its listing to ?(first + 1) onwards. A
// task given participants right after is left without a listing: giving
// them clears it anyway.
Status bind_new_row(Statement& stmt, int first, const Task& t, bool keep_place) {
  int index = first;
  Status status;
  auto bind = [&](const auto& value) {
    if (status) status = stmt.bind(++index, value);
  };
  bind(t.id), bind(t.project_id), bind(t.title), bind(t.note), bind(t.start_at), bind(t.end_at);
  bind(t.all_day), bind(to_word(t.status)), bind(to_word(t.kind)), bind(t.assignee_id);
  bind(t.color), bind(to_word(t.origin)), bind(to_word(t.visibility)), bind(t.version);
  bind(t.created_at), bind(t.updated_at), bind(t.recurring_rule), bind(t.recurrence_parent);
  bind(t.recurrence_occurrence), bind(t.created_by);
  if (t.participants.empty())
    bind(listing_of_new_row(t, keep_place));
  else
    bind(sqlite::null);
  return status;
}

// "(?, ..., ?)" for `count` parameters. Left unnumbered: SQLite looks each
// numbered one up among those before it as it compiles the statement,
// which for the thousands of a batch of rows is a cost of its own.
void append_parameters(std::string& sql, int count) {
  sql += '(';
  for (int i = 0; i < count; ++i) sql += i ? ", ?" : "?";
  sql += ')';
}

// The statement of insert: the columns of a new task, and optionally place.
Status insert_row(PooledConn& conn, const Task& t, bool keep_place) {
  TRY_STATUS(check_new_row(t));
  auto run = [&]() -> Status {
    std::string sql(kInsertColumns);
    sql += keep_place ? ", place) VALUES " : ") VALUES ";
    append_parameters(sql, kInsertedColumns + (keep_place ? 1 : 0));
    Statement stmt = TRY(Statement::prepare(conn.conn(), sql));
    TRY_STATUS(bind_new_row(stmt, 0, t, keep_place));
    if (keep_place) TRY_STATUS(stmt.bind(kInsertedColumns + 1, t.place));
    TRY(stmt.run());
    return {};
  };
  return with_context(run(), "插入任务失败");
}

// The statement of insert_all for `rows` tasks.
std::string insert_rows_sql(size_t rows) {
  std::string sql(kInsertColumns);
  sql += ") VALUES ";
  for (size_t r = 0; r < rows; ++r) {
    if (r) sql += ", ";
    append_parameters(sql, kInsertedColumns);
  }
  return sql;
}

// The text of a full batch, made once.
const std::string& full_batch_sql() {
  static const std::string sql = insert_rows_sql(kInsertBatch);
  return sql;
}

// One value of the update's assignment list: a number, a text, or NULL when
// neither is set.
struct Value {
  std::optional<int64_t> number;
  std::optional<std::string> text;

  Value(int64_t n) : number(n) {}
  Value(std::string t) : text(std::move(t)) {}
  Value(sqlite::Null) {}
};

Status bind_value(Statement& stmt, int index, const Value& value) {
  if (value.number) return stmt.bind(index, *value.number);
  return stmt.bind(index, value.text);
}

Result<PatchResult> patch_impl(PooledConn& conn, std::string_view id, const TaskPatch& p,
                               bool write_place) {
  if (p.title) TRY_STATUS(domain_status(domain::validate_title(*p.title)));

  std::optional<Task> current = TRY(get(conn, id));
  if (!current) return PatchResult{PatchOutcome::NotFound, std::nullopt};
  if (p.base_version && *p.base_version != current->version)
    return PatchResult{PatchOutcome::Conflict, std::move(current)};

  std::optional<int64_t> start = p.start_at ? p.start_at : current->start_at;
  std::optional<int64_t> end = p.end_at ? p.end_at : current->end_at;
  TRY_STATUS(domain_status(domain::validate_time_range(start, end)));

  std::vector<std::pair<const char*, Value>> sets;
  if (p.title) sets.emplace_back("title", *p.title);
  if (p.note) sets.emplace_back("note", *p.note);
  if (p.start_at) sets.emplace_back("start_at", *p.start_at);
  if (p.end_at) sets.emplace_back("end_at", *p.end_at);
  if (p.all_day) sets.emplace_back("all_day", int64_t{*p.all_day ? 1 : 0});
  if (p.status) sets.emplace_back("status", std::string(to_word(*p.status)));
  if (p.kind) sets.emplace_back("kind", std::string(to_word(*p.kind)));
  if (p.assignee_id) sets.emplace_back("assignee_id", *p.assignee_id);
  if (p.recurring_rule) {
    std::string_view rule = domain::trim_white_space(*p.recurring_rule);
    sets.emplace_back("recurring_rule", rule.empty() ? Value{sqlite::null} : std::string(rule));
  }
  if (p.color) sets.emplace_back("color", p.color->empty() ? Value{sqlite::null} : *p.color);
  if (p.visibility) sets.emplace_back("visibility", std::string(to_word(*p.visibility)));
  if (write_place && p.place) sets.emplace_back("place", *p.place);

  if (sets.empty()) {
    std::optional<Task> again = TRY(get(conn, id));
    if (!again) return PatchResult{PatchOutcome::NotFound, std::nullopt};
    return PatchResult{PatchOutcome::Updated, std::move(again)};
  }

  std::string sql = "UPDATE task SET ";
  int index = 0;
  for (const auto& [column, value] : sets) sql += fmt::format("{} = ?{}, ", column, ++index);
  sql += fmt::format(
      "version = version + 1, updated_at = ?{}, listing = NULL WHERE id = ?{} AND deleted_at IS NULL",
      index + 1, index + 2);
  if (p.base_version) sql += fmt::format(" AND version = {}", *p.base_version);

  Statement stmt = TRY(Statement::prepare(conn.conn(), sql));
  index = 0;
  for (const auto& [column, value] : sets) TRY_STATUS(bind_value(stmt, ++index, value));
  TRY_STATUS(stmt.bind(index + 1, store::now_ms(conn)));
  TRY_STATUS(stmt.bind(index + 2, id));
  int64_t changed = TRY(stmt.run());

  std::optional<Task> after = TRY(get(conn, id));
  if (!after) return PatchResult{PatchOutcome::NotFound, std::nullopt};
  // No row changed although the task is live: its version moved between the
  // check above and the update.
  return PatchResult{changed > 0 ? PatchOutcome::Updated : PatchOutcome::Conflict,
                     std::move(after)};
}

// The setters' shared shape: one UPDATE of the live row, or the not-found error.
template <class... Args>
Status update_live(PooledConn& conn, std::string_view id, std::string_view sets,
                   const Args&... args) {
  constexpr int n = sizeof...(Args);
  std::string sql = fmt::format(
      "UPDATE task SET {}, version = version + 1, updated_at = ?{}, listing = NULL WHERE id = ?{} "
      "AND deleted_at IS NULL",
      sets, n + 1, n + 2);
  if (TRY(sqlite::run(conn.conn(), sql, args..., store::now_ms(conn), id)) == 0)
    return std::unexpected(task_not_found_error(id));
  return {};
}

}  // namespace

TaskStatus parse_status(std::string_view word) { return domain::task_status_from_word(word); }
TaskKind parse_kind(std::string_view word) { return domain::task_kind_from_word(word); }
TaskOrigin parse_origin(std::string_view word) { return domain::task_origin_from_word(word); }
Visibility parse_visibility(std::string_view word) { return domain::visibility_from_word(word); }

namespace {

// A row's texts read through their values, as the statement reads its
// numbers, and written into the room a task's texts already have rather than
// copied out anew. A column of the wrong type is refused with the
// statement's own message.
class RowReader {
 public:
  explicit RowReader(const Statement& row) : row_(row) {}

  // Texts are valid until the next step.
  Result<std::string_view> text(int col) const {
    sqlite3_value* v = value(col);
    if (sqlite3_value_type(v) != SQLITE_TEXT) return std::unexpected(row_.get_text(col).error());
    return sqlite::value_text(v);
  }
  Result<std::optional<std::string_view>> opt_text(int col) const {
    sqlite3_value* v = value(col);
    if (sqlite3_value_type(v) == SQLITE_NULL) return std::nullopt;
    return TRY(text(col));
  }
  // The texts are written over the ones the task held, so that a task read
  // row after row keeps the room its texts already have.
  Status text_into(int col, std::string& out) const {
    out.assign(TRY(text(col)));
    return {};
  }
  Status opt_text_into(int col, std::optional<std::string>& out) const {
    sqlite3_value* v = value(col);
    const int type = sqlite3_value_type(v);
    if (type == SQLITE_NULL) {
      out.reset();
      return {};
    }
    if (type != SQLITE_TEXT) return std::unexpected(row_.get_text(col).error());
    if (!out) out.emplace();
    out->assign(sqlite::value_text(v));
    return {};
  }

 private:
  sqlite3_value* value(int col) const { return sqlite3_column_value(row_.handle(), col); }

  const Statement& row_;
};

Status read_into(const Statement& stmt, Task& t) {
  const RowReader row(stmt);
  TRY_STATUS(row.text_into(0, t.id));
  TRY_STATUS(row.opt_text_into(1, t.project_id));
  TRY_STATUS(row.text_into(2, t.title));
  TRY_STATUS(row.text_into(3, t.note));
  t.start_at = TRY(stmt.get_opt_i64(4));
  t.end_at = TRY(stmt.get_opt_i64(5));
  t.all_day = TRY(stmt.get_bool(6));
  t.status = parse_status(TRY(row.text(7)));
  t.kind = parse_kind(TRY(row.text(8)));
  TRY_STATUS(row.opt_text_into(9, t.assignee_id));
  TRY_STATUS(row.opt_text_into(10, t.color));
  t.origin = parse_origin(TRY(row.text(11)));
  t.visibility = parse_visibility(TRY(row.text(12)));
  t.version = TRY(stmt.get_i64(13));
  t.created_at = TRY(stmt.get_i64(14));
  t.updated_at = TRY(stmt.get_i64(15));
  TRY_STATUS(row.opt_text_into(16, t.meeting_no));
  TRY_STATUS(row.opt_text_into(17, t.meeting_url));
  TRY_STATUS(row.opt_text_into(18, t.place));
  t.lng = TRY(stmt.get_opt_f64(19));
  t.lat = TRY(stmt.get_opt_f64(20));
  t.place_fuzzy = TRY(stmt.get_bool(21));
  TRY_STATUS(row.opt_text_into(22, t.recurring_rule));
  TRY_STATUS(row.opt_text_into(23, t.recurrence_parent));
  t.recurrence_occurrence = TRY(stmt.get_opt_i64(24));
  TRY_STATUS(row.opt_text_into(25, t.created_by));
  t.participants.clear();
  return {};
}

}  // namespace

Result<Task> read_row(const Statement& row) {
  Task t;
  TRY_STATUS(read_into(row, t));
  return t;
}

Status load_participants(PooledConn& conn, std::vector<Task>& tasks) {
  if (tasks.empty()) return {};
  std::unordered_map<std::string, std::vector<std::string>> by_task;
  for (size_t begin = 0; begin < tasks.size(); begin += kParticipantBatch) {
    size_t end = std::min(tasks.size(), begin + kParticipantBatch);
    std::string sql = "SELECT task_id, member_id FROM task_participant WHERE task_id IN (";
    for (size_t i = begin; i < end; ++i) sql += i == begin ? "?" : ",?";
    sql += ")";
    Statement stmt = TRY(Statement::prepare(conn.conn(), sql));
    for (size_t i = begin; i < end; ++i)
      TRY_STATUS(stmt.bind(static_cast<int>(i - begin + 1), tasks[i].id));
    while (TRY(stmt.step())) {
      std::string task_id = TRY(stmt.get_text(0));
      by_task[std::move(task_id)].push_back(TRY(stmt.get_text(1)));
    }
  }
  for (Task& t : tasks) {
    auto it = by_task.find(t.id);
    if (it != by_task.end()) t.participants = it->second;
  }
  return {};
}

Result<std::optional<Task>> get(PooledConn& conn, std::string_view id) {
  Statement stmt =
      TRY(Statement::prepare(conn.conn(), select_tasks("WHERE id = ?1 AND deleted_at IS NULL")));
  TRY_STATUS(stmt.bind(1, id));
  if (!TRY(stmt.step())) return std::nullopt;
  std::vector<Task> one;
  one.push_back(TRY(read_row(stmt)));
  TRY_STATUS(load_participants(conn, one));
  return std::move(one.front());
}

Result<int64_t> count_live(PooledConn& conn) {
  Statement count =
      TRY(Statement::prepare(conn.conn(), "SELECT count(*) FROM task WHERE deleted_at IS NULL"));
  return TRY(count.step()) ? TRY(count.get_i64(0)) : 0;
}

Result<std::vector<Task>> list_all(PooledConn& conn) {
  // Counted first, so that the list of every task (a sync pack's, tens of
  // thousands of them) takes its room once rather than moving as it grows.
  const int64_t live = TRY(count_live(conn));
  Statement stmt = TRY(Statement::prepare(conn.conn(), select_tasks(kAllLiveTail)));
  return read_all_with_participants(conn, stmt, static_cast<size_t>(live) + 16);
}

Status for_each_live(PooledConn& conn, const std::function<void(const Task&)>& visit) {
  // Every participant row at once, few beside the tasks: the tasks' own
  // order (list_all's) has no index the rows could be read beside in.
  std::unordered_map<std::string, std::vector<std::string>> by_task;
  {
    Statement members = TRY(Statement::prepare(
        conn.conn(), "SELECT task_id, member_id FROM task_participant ORDER BY task_id, member_id"));
    while (TRY(members.step())) {
      std::string task_id = TRY(members.get_text(0));
      by_task[std::move(task_id)].push_back(TRY(members.get_text(1)));
    }
  }
  Statement stmt = TRY(Statement::prepare(conn.conn(), select_tasks(kAllLiveTail)));
  Task task;
  while (TRY(stmt.step())) {
    TRY_STATUS(read_into(stmt, task));
    if (auto found = by_task.find(task.id); found != by_task.end())
      task.participants.assign(found->second.begin(), found->second.end());
    visit(task);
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

namespace {

// Writes the listing of a row from its columns and participants as they
// read now, its two statements prepared once for every row it writes.
class RowListingWriter {
 public:
  explicit RowListingWriter(PooledConn& conn) : conn_(conn) {}

  // The listing of the row `rowid`, valid until the next call.
  Result<std::string_view> of_row(int64_t rowid) {
    static const std::string row_sql = select_tasks("WHERE rowid = ?1");
    if (!row_) row_.emplace(TRY(Statement::prepare(conn_.conn(), row_sql)));
    if (!members_)
      members_.emplace(TRY(Statement::prepare(
          conn_.conn(),
          "SELECT member_id FROM task_participant WHERE task_id = ?1 ORDER BY member_id")));
    TRY_STATUS(row_->reset());
    TRY_STATUS(row_->bind(1, rowid));
    if (!TRY(row_->step()))
      return std::unexpected(StoreError::message(fmt::format("任务行不存在：{}", rowid)));
    TRY_STATUS(read_into(*row_, task_));
    // Given back at once: a fill writes the table between two reads.
    TRY_STATUS(row_->reset());
    // The participants by member id: the order every list writes them in.
    TRY_STATUS(members_->reset());
    TRY_STATUS(members_->bind(1, task_.id));
    while (TRY(members_->step())) task_.participants.push_back(TRY(members_->get_text(0)));
    text_.clear();
    json::append_text(text_, task_);
    return text_;
  }

 private:
  PooledConn& conn_;
  std::optional<Statement> row_;
  std::optional<Statement> members_;
  Task task_;
  std::string text_;
};

// Reads a row of kListedColumns into `listed`. A row without its listing is
// written on the spot, from its columns (the row `rowid`).
class ListedReader {
 public:
  explicit ListedReader(PooledConn& conn) : writer_(conn) {}

  Status read(const Statement& stmt, int64_t rowid, ListedTask& listed) {
    const RowReader row(stmt);
    listed.id = TRY(row.text(1));
    listed.visibility = parse_visibility(TRY(row.text(2)));
    listed.created_by = TRY(row.opt_text(3));
    const std::optional<std::string_view> rule = TRY(row.opt_text(4));
    listed.repeats = rule && !rule->empty();
    const std::optional<std::string_view> text = TRY(row.opt_text(0));
    listed.text = text ? *text : TRY(writer_.of_row(rowid));
    return {};
  }

 private:
  RowListingWriter writer_;
};

// How many rows fill_listings writes between two reads of the rows left.
constexpr int kListingBatch = 256;

}  // namespace

Status for_each_listed_in_range(PooledConn& conn, int64_t from, int64_t to,
                                const std::function<void(const ListedTask&)>& visit) {
  ClassCursors rows;
  TRY_STATUS(open_classes(conn, class_listed_sql(), from, to, rows));
  ListedReader reader(conn);
  ListedTask listed;
  size_t k = 0;
  while (Cursor* next = next_class(rows, k)) {
    TRY_STATUS(reader.read(*next->stmt, next->row, listed));
    visit(listed);
    TRY_STATUS(next->advance());
  }
  return {};
}

Status for_each_listed_row(PooledConn& conn, Statement& stmt,
                           const std::function<void(const ListedTask&)>& visit) {
  ListedReader reader(conn);
  ListedTask listed;
  while (TRY(stmt.step())) {
    TRY_STATUS(reader.read(stmt, sqlite3_column_int64(stmt.handle(), kListedRowidColumn), listed));
    visit(listed);
  }
  return {};
}

Status for_each_listed_by_start(PooledConn& conn, int64_t limit,
                                const std::function<void(const ListedTask&)>& visit) {
  static const std::string sql = fmt::format(
      "SELECT {}, rowid FROM task WHERE deleted_at IS NULL {} LIMIT ?1", kListedColumns, kByStart);
  Statement stmt = TRY(Statement::prepare(conn.conn(), sql));
  TRY_STATUS(stmt.bind(1, limit));
  return for_each_listed_row(conn, stmt, visit);
}

Status fill_listings(PooledConn& conn) {
  // Named, or a planner without statistics may prefer scanning another
  // partial index of the live rows.
  static const std::string unlisted = fmt::format(
      "SELECT rowid FROM task INDEXED BY idx_task_unlisted WHERE listing IS NULL AND "
      "deleted_at IS NULL LIMIT {}",
      kListingBatch);
  std::vector<int64_t> rows;
  auto read_unlisted = [&]() -> Status {
    rows.clear();
    Statement stmt = TRY(Statement::prepare(conn.conn(), unlisted));
    while (TRY(stmt.step())) rows.push_back(TRY(stmt.get_i64(0)));
    return {};
  };
  // Most calls find every row listed: they only read.
  TRY_STATUS(read_unlisted());
  if (rows.empty()) return {};
  sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn.conn()));
  RowListingWriter writer(conn);
  Statement update =
      TRY(Statement::prepare(conn.conn(), "UPDATE task SET listing = ?1 WHERE rowid = ?2"));
  // The rows are read again inside the transaction: another program's
  // write may have come between the first read and its beginning.
  for (;;) {
    TRY_STATUS(read_unlisted());
    if (rows.empty()) break;
    for (int64_t row : rows) {
      const std::string_view text = TRY(writer.of_row(row));
      TRY_STATUS(update.reset());
      TRY_STATUS(update.bind_all(text, row));
      TRY(update.run());
    }
  }
  return with_context(tx.commit(), "写入任务列表文本失败");
}

Result<std::vector<Task>> list_range(PooledConn& conn, int64_t from, int64_t to) {
  std::vector<Task> out;
  out.reserve(1024);
  TRY_STATUS(for_each_in_range(conn, from, to, [&](const Task& task) { out.push_back(task); }));
  return out;
}

Result<NowAndNext> now_and_next(PooledConn& conn, int64_t at) {
  auto first = [&](std::string_view where) -> Result<std::optional<Task>> {
    Statement stmt = TRY(Statement::prepare(conn.conn(), select_tasks(where)));
    TRY_STATUS(stmt.bind(1, at));
    if (!TRY(stmt.step())) return std::nullopt;
    return TRY(read_row(stmt));
  };
  NowAndNext out;
  out.current = TRY(first(
      "WHERE deleted_at IS NULL AND start_at IS NOT NULL AND end_at IS NOT NULL "
      "AND end_at > start_at AND all_day = 0 AND start_at <= ?1 AND ?1 < end_at "
      "ORDER BY start_at LIMIT 1"));
  out.next = TRY(first(
      "WHERE deleted_at IS NULL AND start_at IS NOT NULL AND all_day = 0 AND start_at > ?1 "
      "ORDER BY start_at LIMIT 1"));
  return out;
}

Result<std::vector<Task>> list_by_start(PooledConn& conn, int64_t limit) {
  static const std::string sql =
      select_tasks(fmt::format("WHERE deleted_at IS NULL {} LIMIT ?1", kByStart));
  Statement stmt = TRY(Statement::prepare(conn.conn(), sql));
  TRY_STATUS(stmt.bind(1, limit));
  // A long list (every task, say) takes its room once too; a negative limit
  // is none.
  constexpr int64_t kMostRoomFromLimit = 16384;
  const int64_t room = limit < 0 || limit > kMostRoomFromLimit ? kMostRoomFromLimit : limit;
  return read_all_with_participants(conn, stmt, static_cast<size_t>(room));
}

Result<std::vector<Task>> search(PooledConn& conn, std::string_view query, int64_t limit) {
  std::string_view trimmed = domain::trim_white_space(query);
  if (trimmed.empty()) return std::vector<Task>{};
  std::string pattern = "%";
  for (char c : trimmed) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  limit = std::clamp<int64_t>(limit, 1, kSearchMaxLimit);
  // The order is the one the scan through idx_task_range gave, spelled out:
  // equal starts in the index's order (no start before a start at 0, then
  // as stored), whichever way the rows are found.
  constexpr std::string_view kMatchAndOrder =
      "deleted_at IS NULL AND (title LIKE ?1 ESCAPE '\\' OR note LIKE ?1 ESCAPE '\\') "
      "ORDER BY COALESCE(start_at, 0) DESC, start_at IS NOT NULL, rowid LIMIT ?2";
  // The index holds three-character pieces, and folds the case of more
  // letters than LIKE does: it only names the rows that may match, and
  // LIKE decides among them as it does in the scan.
  if (!search_index_serves(trimmed)) {
    static const std::string scan = select_tasks(fmt::format("WHERE {}", kMatchAndOrder));
    Statement stmt = TRY(Statement::prepare(conn.conn(), scan));
    TRY_STATUS(stmt.bind_all(pattern, limit));
    return read_all_with_participants(conn, stmt);
  }
  static const std::string indexed = select_tasks(fmt::format(
      "WHERE rowid IN (SELECT rowid FROM task_text WHERE task_text MATCH ?3) AND {}",
      kMatchAndOrder));
  std::string phrase = "\"";
  for (char c : trimmed) {
    if (c == '"') phrase += '"';
    phrase += c;
  }
  phrase += '"';
  Statement stmt = TRY(Statement::prepare(conn.conn(), indexed));
  TRY_STATUS(stmt.bind_all(pattern, limit, phrase));
  return read_all_with_participants(conn, stmt);
}

Result<Agenda> agenda(PooledConn& conn, int64_t now, int32_t offset_minutes) {
  const int64_t offset_ms = int64_t{offset_minutes} * 60'000;
  const int64_t midnight = floor_div(now + offset_ms, kDayMs) * kDayMs - offset_ms;
  const int64_t tomorrow = midnight + kDayMs;
  const int64_t week_end = midnight + 7 * kDayMs;
  Statement stmt = TRY(Statement::prepare(
      conn.conn(), select_tasks("WHERE deleted_at IS NULL AND status <> 'done' AND start_at IS "
                                "NOT NULL AND start_at < ?1 ORDER BY start_at")));
  TRY_STATUS(stmt.bind(1, week_end));
  Agenda out;
  for (Task& t : TRY(read_all(stmt))) {
    int64_t start = *t.start_at;
    auto& list = start < midnight ? out.overdue : start < tomorrow ? out.today : out.week;
    list.push_back(std::move(t));
  }
  TRY_STATUS(load_participants(conn, out.overdue));
  TRY_STATUS(load_participants(conn, out.today));
  TRY_STATUS(load_participants(conn, out.week));
  return out;
}

Result<std::vector<Tombstone>> list_tombstones(PooledConn& conn) {
  Statement stmt = TRY(Statement::prepare(
      conn.conn(), "SELECT id, deleted_at FROM task WHERE deleted_at IS NOT NULL"));
  std::vector<Tombstone> out;
  while (TRY(stmt.step())) out.push_back({TRY(stmt.get_text(0)), TRY(stmt.get_i64(1))});
  return out;
}

Result<bool> is_deleted(PooledConn& conn, std::string_view id) {
  Statement stmt = TRY(Statement::prepare(
      conn.conn(), "SELECT COUNT(*) FROM task WHERE id = ?1 AND deleted_at IS NOT NULL"));
  TRY_STATUS(stmt.bind(1, id));
  if (!TRY(stmt.step())) return false;
  return TRY(stmt.get_i64(0)) > 0;
}

Result<std::optional<std::string>> reserve_id(PooledConn& conn, std::string_view id) {
  Statement stmt =
      TRY(Statement::prepare(conn.conn(), "SELECT reserve_id FROM task WHERE id = ?1"));
  TRY_STATUS(stmt.bind(1, id));
  if (!TRY(stmt.step())) return std::nullopt;
  std::optional<std::string> value = TRY(stmt.get_opt_text(0));
  if (!value || domain::trim_white_space(*value).empty()) return std::nullopt;
  return value;
}

void drop_meeting_and_place(Task& task) {
  task.meeting_no.reset();
  task.meeting_url.reset();
  task.place.reset();
  task.lng.reset();
  task.lat.reset();
  task.place_fuzzy = false;
}

Status insert(PooledConn& conn, const Task& task) { return insert_row(conn, task, false); }

Status insert_all(PooledConn& conn, std::span<const Task> tasks) {
  for (const Task& task : tasks) TRY_STATUS(check_new_row(task));
  auto run = [&]() -> Status {
    for (size_t from = 0; from < tasks.size(); from += kInsertBatch) {
      const std::span<const Task> rows = tasks.subspan(from, std::min(kInsertBatch, tasks.size() - from));
      Statement stmt = TRY(Statement::prepare(
          conn.conn(), rows.size() == kInsertBatch ? full_batch_sql() : insert_rows_sql(rows.size())));
      for (size_t r = 0; r < rows.size(); ++r)
        TRY_STATUS(bind_new_row(stmt, static_cast<int>(r) * kInsertedColumns, rows[r], false));
      TRY(stmt.run());
    }
    return {};
  };
  return with_context(run(), "插入任务失败");
}

Status insert_keeping_place(PooledConn& conn, const Task& task) {
  return insert_row(conn, task, true);
}

Result<PatchResult> patch(PooledConn& conn, std::string_view id, const TaskPatch& p) {
  return patch_impl(conn, id, p, false);
}

Result<std::optional<Task>> patch_opt(PooledConn& conn, std::string_view id, const TaskPatch& p) {
  PatchResult result = TRY(patch_impl(conn, id, p, true));
  if (result.outcome != PatchOutcome::Updated) return std::nullopt;
  return std::move(result.task);
}

Result<bool> soft_delete(PooledConn& conn, std::string_view id) {
  return TRY(sqlite::run(conn.conn(),
                         "UPDATE task SET deleted_at = ?1, updated_at = ?1, version = version + 1, "
                         "listing = NULL WHERE id = ?2 AND deleted_at IS NULL",
                         store::now_ms(conn), id)) > 0;
}

Status set_meeting(PooledConn& conn, std::string_view id, std::string_view meeting_no,
                   std::string_view meeting_url) {
  return update_live(conn, id, "meeting_no = ?1, meeting_url = ?2", meeting_no, meeting_url);
}

Status set_reserve_id(PooledConn& conn, std::string_view id, std::string_view reserve) {
  return update_live(conn, id, "reserve_id = ?1", reserve);
}

Status set_place(PooledConn& conn, std::string_view id, std::string_view place, double lng,
                 double lat, bool fuzzy) {
  return update_live(conn, id, "place = ?1, lng = ?2, lat = ?3, place_fuzzy = ?4", place, lng, lat,
                     fuzzy);
}

Status replace_participants(PooledConn& conn, std::string_view id,
                            const std::vector<std::string>& member_ids) {
  // The listing goes first, so that no reader meets it beside rows it does
  // not name, even where the caller runs this outside a transaction.
  TRY(sqlite::run(conn.conn(), "UPDATE task SET listing = NULL WHERE id = ?1", id));
  TRY(sqlite::run(conn.conn(), "DELETE FROM task_participant WHERE task_id = ?1", id));
  Statement add = TRY(Statement::prepare(
      conn.conn(), "INSERT OR IGNORE INTO task_participant (task_id, member_id) VALUES (?1, ?2)"));
  for (size_t i = 0; i < member_ids.size(); ++i) {
    const std::string& member = member_ids[i];
    if (member.empty()) continue;
    if (std::find(member_ids.begin(), member_ids.begin() + i, member) != member_ids.begin() + i)
      continue;
    TRY_STATUS(add.reset());
    TRY_STATUS(add.bind_all(id, member));
    TRY(add.run());
  }
  return {};
}

Status set_participants(PooledConn& conn, std::string_view id,
                        const std::vector<std::string>& member_ids) {
  sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn.conn()));
  TRY_STATUS(replace_participants(conn, id, member_ids));
  return tx.commit();
}

Status add_participant(PooledConn& conn, std::string_view id, std::string_view member_id) {
  std::optional<Task> task = TRY(get(conn, id));
  if (!task) return {};
  std::vector<std::string> participants = std::move(task->participants);
  if (std::ranges::find(participants, member_id) == participants.end())
    participants.emplace_back(member_id);
  return set_participants(conn, id, participants);
}

Status skip_occurrence(PooledConn& conn, std::string_view id, int64_t occurrence_start,
                       int64_t created_at) {
  TRY(sqlite::run(
      conn.conn(),
      "INSERT OR IGNORE INTO recurrence_exception (task_id, occurrence_start, created_at) "
      "VALUES (?1, ?2, ?3)",
      id, occurrence_start, created_at));
  return {};
}

StoreError task_not_found_error(std::string_view id) {
  return StoreError::message(fmt::format("活动不存在：{}", id));
}

}  // namespace tamrisk::tasks
