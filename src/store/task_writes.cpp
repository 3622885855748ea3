// The task writes: inserts, the patch, the setters and the participants.
#include <fmt/format.h>

#include <algorithm>
#include <span>

#include "domain/validate.h"
#include "domain/validate_text.h"
#include "store/clock.h"
#include "store/task_text.h"
#include "store/tasks.h"

namespace tamrisk::tasks {
namespace {

using sqlite::Statement;

Status domain_status(std::expected<void, domain::DomainError> checked) {
  if (!checked) return std::unexpected(StoreError::domain(std::move(checked).error()));
  return {};
}

// The participants as their rows hold them and every list names them: no
// blank one, each once, by member id.
std::vector<std::string> participants_as_written(const std::vector<std::string>& given) {
  std::vector<std::string> out;
  for (const std::string& member : given)
    if (!member.empty()) out.push_back(member);
  std::ranges::sort(out);
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Writes the participant rows of the task `id`, given as
// participants_as_written gives them.
constexpr std::string_view kAddParticipant =
    "INSERT INTO task_participant (task_id, member_id) VALUES (?1, ?2)";
Status add_participant_rows(Statement& add, std::string_view id,
                            const std::vector<std::string>& members) {
  for (const std::string& member : members) {
    TRY_STATUS(add.reset());
    TRY_STATUS(add.bind_all(id, member));
    TRY(add.run());
  }
  return {};
}

// The listing of the row a new task makes of `t`, with the participants
// `participants`: insert writes neither the meeting nor the coordinates,
// nor the place unless it keeps it.
std::string listing_of_new_row(const Task& t, std::vector<std::string> participants,
                               bool keep_place) {
  Task row = t;
  row.participants = std::move(participants);
  std::optional<std::string> place = std::move(row.place);
  drop_meeting_and_place(row);
  if (keep_place) row.place = std::move(place);
  std::string out;
  json::append_text(out, row);
  return out;
}

// The listing insert writes a new row with: none for a task given
// participants right after, since giving them clears it anyway.
std::optional<std::string> listing_written_with(const Task& t, bool keep_place) {
  if (!t.participants.empty()) return std::nullopt;
  return listing_of_new_row(t, {}, keep_place);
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

// Binds the task's 20 columns and `listing` to ?(first + 1) onwards, the
// texts where they lie (bind_text_in_place): the task and the listing must
// outlive the statement's run.
Status bind_new_row(Statement& stmt, int first, const Task& t,
                    const std::optional<std::string>& listing) {
  int index = first;
  Status status;
  auto bind = [&](const auto& value) {
    if (status) status = stmt.bind(++index, value);
  };
  auto bind_text = [&](const auto& text) {
    if (!status) return;
    if constexpr (requires { text.has_value(); })
      status = text ? stmt.bind_text_in_place(++index, *text) : stmt.bind(++index, sqlite::null);
    else
      status = stmt.bind_text_in_place(++index, text);
  };
  // The words are constants.
  bind_text(t.id), bind_text(t.project_id), bind_text(t.title), bind_text(t.note);
  bind(t.start_at), bind(t.end_at), bind(t.all_day), bind_text(to_word(t.status));
  bind_text(to_word(t.kind)), bind_text(t.assignee_id), bind_text(t.color);
  bind_text(to_word(t.origin)), bind_text(to_word(t.visibility)), bind(t.version);
  bind(t.created_at), bind(t.updated_at), bind_text(t.recurring_rule);
  bind_text(t.recurrence_parent), bind(t.recurrence_occurrence), bind_text(t.created_by);
  bind_text(listing);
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
    // Bound where it lies: kept until the statement has run.
    const std::optional<std::string> listing = listing_written_with(t, keep_place);
    TRY_STATUS(bind_new_row(stmt, 0, t, listing));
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

void drop_meeting_and_place(Task& task) {
  task.meeting_no.reset();
  task.meeting_url.reset();
  task.place.reset();
  task.lng.reset();
  task.lat.reset();
  task.place_fuzzy = false;
}

Status insert(PooledConn& conn, const Task& task) { return insert_row(conn, task, false); }

NewRow new_row(Task task) {
  std::vector<std::string> participants = participants_as_written(task.participants);
  std::string listing = listing_of_new_row(task, participants, false);
  return {std::move(task), std::move(participants), std::move(listing)};
}

Status insert_all(PooledConn& conn, std::span<const NewRow> rows) {
  for (const NewRow& row : rows) TRY_STATUS(check_new_row(row.task));
  auto run = [&]() -> Status {
    Statement participant = TRY(Statement::prepare(conn.conn(), kAddParticipant));
    for (size_t from = 0; from < rows.size(); from += kInsertBatch) {
      const std::span<const NewRow> batch =
          rows.subspan(from, std::min(kInsertBatch, rows.size() - from));
      Statement stmt = TRY(Statement::prepare(
          conn.conn(), batch.size() == kInsertBatch ? full_batch_sql() : insert_rows_sql(batch.size())));
      for (size_t r = 0; r < batch.size(); ++r)
        TRY_STATUS(bind_new_row(stmt, static_cast<int>(r) * kInsertedColumns, batch[r].task,
                                batch[r].listing));
      TRY(stmt.run());
      for (const NewRow& row : batch)
        TRY_STATUS(add_participant_rows(participant, row.task.id, row.participants));
    }
    return {};
  };
  return with_context(run(), "插入任务失败");
}

Status insert_all(PooledConn& conn, std::span<const Task> tasks) {
  std::vector<NewRow> rows;
  rows.reserve(tasks.size());
  for (const Task& task : tasks) rows.push_back(new_row(task));
  return insert_all(conn, rows);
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

Status set_updated_at(PooledConn& conn, std::string_view id, int64_t updated_at) {
  TRY(sqlite::run(conn.conn(), "UPDATE task SET updated_at = ?1, listing = NULL WHERE id = ?2",
                  updated_at, id));
  return {};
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
  Statement add = TRY(Statement::prepare(conn.conn(), kAddParticipant));
  return add_participant_rows(add, id, participants_as_written(member_ids));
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
  if (std::ranges::find(participants, member_id) != participants.end()) return {};
  participants.emplace_back(member_id);
  return replace_participants(conn, id, participants);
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
