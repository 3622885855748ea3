// The task reads and the listing every live row keeps.
#include "store/tasks.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <unordered_map>

#include "domain/clock.h"
#include "domain/validate_text.h"
#include "platform/large_pages.h"
#include "store/task_rows.h"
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

// One row, live or not, by its rowid.
const std::string& task_by_rowid_sql() {
  static const std::string sql = select_tasks("WHERE rowid = ?1");
  return sql;
}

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

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// How many rows fill_listings writes between two reads of the rows left.
constexpr int kListingBatch = 256;

}  // namespace

TaskStatus parse_status(std::string_view word) { return domain::task_status_from_word(word); }
TaskKind parse_kind(std::string_view word) { return domain::task_kind_from_word(word); }
TaskOrigin parse_origin(std::string_view word) { return domain::task_origin_from_word(word); }
Visibility parse_visibility(std::string_view word) { return domain::visibility_from_word(word); }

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

Result<std::string_view> RowListingWriter::of_row(int64_t rowid) {
  if (!row_) row_.emplace(TRY(Statement::prepare(conn_.conn(), task_by_rowid_sql())));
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
  auto read_unlisted = [&](std::vector<int64_t>& rows) -> Status {
    rows.clear();
    Statement stmt = TRY(Statement::prepare(conn.conn(), unlisted));
    while (TRY(stmt.step())) rows.push_back(TRY(stmt.get_i64(0)));
    return {};
  };
  auto write_listings = [&](const std::vector<int64_t>& rows) -> Status {
    RowListingWriter writer(conn);
    Statement update =
        TRY(Statement::prepare(conn.conn(), "UPDATE task SET listing = ?1 WHERE rowid = ?2"));
    for (int64_t row : rows) {
      const std::string_view text = TRY(writer.of_row(row));
      TRY_STATUS(update.reset());
      TRY_STATUS(update.bind_all(text, row));
      TRY(update.run());
    }
    return {};
  };
  return fill_missing<std::vector<int64_t>>(conn, read_unlisted, write_listings,
                                            "写入任务列表文本失败");
}

Status index_queued_texts(PooledConn& conn) {
  Statement queued = TRY(Statement::prepare(conn.conn(), "SELECT 1 FROM task_text_queue LIMIT 1"));
  // Most groups write no task text: they only read.
  if (!TRY(queued.step())) return {};
  TRY_STATUS(queued.reset());
  sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn.conn()));
  // In the order the changes were made: a row's removal carries the texts
  // it was added with, and a row may be added and changed in one group.
  TRY_STATUS(with_context(conn->exec(kIndexQueuedTexts), "写入任务搜索索引失败"));
  return with_context(tx.commit(), "写入任务搜索索引失败");
}

Result<NowAndNext> now_and_next(PooledConn& conn, int64_t at) {
  auto first = [&](std::string_view where) -> Result<std::optional<Task>> {
    Statement stmt = TRY(Statement::prepare(conn.conn(), select_tasks(where)));
    TRY_STATUS(stmt.bind(1, at));
    if (!TRY(stmt.step())) return std::nullopt;
    return TRY(read_row(stmt));
  };
  NowAndNext out;
  // The running tasks are those overlapping the instant, read through the
  // range engine in the order of their start: read by start from the
  // first task there is, they cost a read of every task before now.
  static const RangeStatements running("end_at, all_day");
  std::optional<int64_t> first_running;
  TRY_STATUS(running.for_each(conn, at, domain::add_ms(at, 1),
                              [&](const RangeStatements::Row& row) -> Status {
                                if (first_running) return {};
                                const std::optional<int64_t> end = TRY(row.stmt.get_opt_i64(0));
                                if (end && *end > row.start_at && TRY(row.stmt.get_i64(1)) == 0)
                                  first_running = row.rowid;
                                return {};
                              }));
  if (first_running) {
    Statement stmt = TRY(Statement::prepare(conn.conn(), task_by_rowid_sql()));
    TRY_STATUS(stmt.bind(1, *first_running));
    if (TRY(stmt.step())) out.current = TRY(read_row(stmt));
  }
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
  // LIKE decides among them as it does in the scan. The rows whose texts
  // still wait in the queue (written by a write the writer has not settled
  // yet) are named too, whatever they hold.
  if (!search_index_serves(trimmed)) {
    static const std::string scan = select_tasks(fmt::format("WHERE {}", kMatchAndOrder));
    Statement stmt = TRY(Statement::prepare(conn.conn(), scan));
    TRY_STATUS(stmt.bind_all(pattern, limit));
    return read_all_with_participants(conn, stmt);
  }
  static const std::string indexed = select_tasks(fmt::format(
      "WHERE rowid IN (SELECT rowid FROM task_text WHERE task_text MATCH ?3 "
      "UNION ALL SELECT task_rowid FROM task_text_queue) AND {}",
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

Result<std::optional<Privacy>> privacy(PooledConn& conn, std::string_view id) {
  Statement stmt = TRY(
      Statement::prepare(conn.conn(), "SELECT visibility, created_by FROM task WHERE id = ?1"));
  TRY_STATUS(stmt.bind(1, id));
  if (!TRY(stmt.step())) return std::nullopt;
  Privacy out;
  out.visibility = parse_visibility(TRY(stmt.get_text(0)));
  out.created_by = TRY(stmt.get_opt_text(1));
  return out;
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

}  // namespace tamrisk::tasks
