/*
 * Stores day plans in the day_plan table and moves their items and applied task ids between C++
 * vectors and JSON text. Writing goes through the json Describe table, while reading uses a strict
 * hand-written parser built on json::Reader. The lookups share plans_where for the SQL and
 * read_row for the columns. A plan starts in create, may be edited by set_items while pending, and
 * leaves that state through mark_applied, discard or a newer create. undo relies on the ids that
 * mark_applied stored.
 */
#include "store/plan.h"

#include <fmt/format.h>

#include "domain/ids.h"
#include "json/reader.h"
#include "json/record.h"
#include "store/clock.h"
#include "store/content_rows.h"
#include "store/tasks.h"

// The stored form of an item, written in this key order; read_item below
// reads it back.
template <>
struct tamrisk::json::Describe<tamrisk::domain::PlanItem> {
  using T = domain::PlanItem;
  static constexpr std::string_view name = "PlanItem";
  // These strings are the stored keys and must match the ones read_item compares with. If
  // "startAt" were renamed only here, read_item would skip it as unknown, find no start, and the
  // whole array would fail to read.
  static constexpr auto fields = std::to_array({
      field<&T::title>("title"),
      field<&T::start_at>("startAt"),
      field<&T::end_at>("endAt"),
      field<&T::note>("note"),
      field<&T::participants>("participants"),
  });
};

namespace tamrisk::plan {
namespace {

using json::Reader;
using sqlite::Statement;

// Reads "[" elements "]" with read_one for each element; false on any fault.
template <class ReadOne>
bool read_array(Reader& r, ReadOne&& read_one) {
  // On false the reader stays wherever it stopped, without the matching leave(), so callers give
  // up on the text instead of reading on.
  if (r.peek_ws() != '[' || !r.enter()) return false;
  r.advance();
  // next_element carries its state between calls in these two flags; has turns false at the
  // closing bracket, which the advance after the loop steps over.
  bool first = true, has = false;
  while (true) {
    if (!r.next_element(first, has)) return false;
    if (!has) break;
    if (!read_one()) return false;
  }
  r.advance();
  r.leave();
  return true;
}

bool read_string(Reader& r, std::string& out) { return r.peek_ws() == '"' && r.read_string(out); }

bool read_i64(Reader& r, int64_t& out) {
  int c = r.peek_ws();
  // Only a minus sign or a digit may begin the value, so null, a quoted number and the end of the
  // text (negative) are refused before read_number runs.
  if (c != '-' && (c < '0' || c > '9')) return false;
  json::Number n;
  if (!r.read_number(n) || n.kind != json::Number::Kind::Int) return false;
  out = n.i;
  return true;
}

bool read_strings(Reader& r, std::vector<std::string>& out) {
  // Elements are appended as they are read, so a failure midway leaves the earlier ones in out;
  // the callers then drop the whole result.
  return read_array(r, [&] {
    std::string s;
    if (!read_string(r, s)) return false;
    out.push_back(std::move(s));
    return true;
  });
}

// Keys may come in any order and unknown ones are skipped. A missing note or participants leaves
// the field as the caller passed it; title, startAt and endAt are required.
bool read_item(Reader& r, PlanItem& item) {
  if (r.peek_ws() != '{' || !r.enter()) return false;
  r.advance();
  bool title = false, start = false, end = false, note = false, participants = false;
  // Answers true on the first sight of a key and false on a repeat: {"title":"a","title":"b"}
  // fails at the second title, before its value is read.
  auto once = [](bool& seen) { return !std::exchange(seen, true); };
  bool first = true, has = false;
  std::string key;
  while (true) {
    if (!r.next_key(first, has)) return false;
    if (!has) break;
    if (!r.read_string(key) || !r.expect_colon()) return false;
    bool ok;
    if (key == "title") ok = once(title) && read_string(r, item.title);
    else if (key == "startAt") ok = once(start) && read_i64(r, item.start_at);
    else if (key == "endAt") ok = once(end) && read_i64(r, item.end_at);
    else if (key == "note") ok = once(note) && read_string(r, item.note);
    else if (key == "participants") ok = once(participants) && read_strings(r, item.participants);
    else ok = r.skip_value();
    if (!ok) return false;
  }
  r.advance();
  r.leave();
  return title && start && end;
}

bool at_end(Reader& r) { return r.peek_ws() < 0; }

// The query of the plans that match `where`, the text after WHERE.
std::string plans_where(std::string_view where) {
  // The text goes into the SQL as it stands, so pass only fixed conditions with ?1-style
  // placeholders and bind the values. ORDER BY and LIMIT may follow the condition.
  return fmt::format("SELECT {} FROM day_plan WHERE {}", kPlanColumns, where);
}

}  // namespace

std::string items_to_json(const std::vector<PlanItem>& items) { return json::encode_text(items); }

std::string ids_to_json(const std::vector<std::string>& ids) { return json::encode_text(ids); }

std::optional<std::vector<PlanItem>> read_item_json(std::string_view text) {
  Reader r(text);
  std::vector<PlanItem> items;
  bool ok = read_array(r, [&] {
    PlanItem item;
    if (!read_item(r, item)) return false;
    items.push_back(std::move(item));
    return true;
  });
  if (!ok || !at_end(r)) return std::nullopt;
  return items;
}

std::optional<std::vector<std::string>> read_id_json(std::string_view text) {
  Reader r(text);
  std::vector<std::string> ids;
  if (!read_strings(r, ids) || !at_end(r)) return std::nullopt;
  return ids;
}

// Column numbers follow the order of kPlanColumns; change both together.
Result<DayPlan> read_row(const Statement& row) {
  DayPlan p;
  p.id = TRY(row.get_text(0));
  p.owner_id = TRY(row.get_text(1));
  p.title = TRY(row.get_text(2));
  p.items = read_item_json(TRY(row.get_text(3))).value_or(std::vector<PlanItem>{});
  p.status = TRY(row.get_text(4));
  p.created_by = TRY(row.get_opt_text(5));
  p.created_at = TRY(row.get_i64(6));
  p.applied_at = TRY(row.get_opt_i64(7));
  // NULL, as in a plan never applied, leaves the list empty. So does text that does not read as an
  // id array, and undo then deletes no task.
  if (auto ids = TRY(row.get_opt_text(8)))
    p.applied_ids = read_id_json(*ids).value_or(std::vector<std::string>{});
  return p;
}

Result<std::string> create(PooledConn& conn, std::string_view owner_id, std::string_view title,
                           const std::vector<PlanItem>& items,
                           std::optional<std::string_view> created_by) {
  std::string id = domain::new_id();
  const int64_t now = store::now_ms(conn);
  // One transaction: a failed insert must not leave the owner's earlier
  // pending plans discarded with nothing in their place.
  sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn.conn()));
  // Must run before the INSERT: the new row is pending too and would be discarded along with the
  // older ones.
  TRY(sqlite::run(
      conn.conn(),
      "UPDATE day_plan SET status = 'discarded' WHERE owner_id = ?1 AND status = 'pending'",
      owner_id));
  TRY(sqlite::run(
      conn.conn(),
      "INSERT INTO day_plan (id, owner_id, title, items_json, status, created_by, created_at) "
      "VALUES (?1, ?2, ?3, ?4, 'pending', ?5, ?6)",
      id, owner_id, title, items_to_json(items), created_by, now));
  TRY_STATUS(tx.commit());
  return id;
}

Result<std::vector<DayPlan>> list_pending(PooledConn& conn, std::string_view owner_id) {
  return content_rows::query_all(
      conn.conn(), plans_where("owner_id = ?1 AND status = 'pending' ORDER BY created_at DESC"),
      read_row, owner_id);
}

// With plan A applied at 100 and B at 200 this answers B; once B is undone its status no longer
// matches and A comes up. created_at settles equal applied_at values.
Result<std::optional<DayPlan>> last_applied(PooledConn& conn, std::string_view owner_id) {
  return content_rows::query_first(conn.conn(),
                                   plans_where("owner_id = ?1 AND status = 'applied' ORDER BY "
                                               "applied_at DESC, created_at DESC LIMIT 1"),
                                   read_row, owner_id);
}

Result<std::optional<DayPlan>> get(PooledConn& conn, std::string_view id) {
  return content_rows::query_first(conn.conn(), plans_where("id = ?1"), read_row, id);
}

Status set_items(PooledConn& conn, std::string_view id, const std::vector<PlanItem>& items) {
  // The row count is dropped, so success does not tell the caller that a pending plan was found.
  TRY(sqlite::run(conn.conn(),
                  "UPDATE day_plan SET items_json = ?1 WHERE id = ?2 AND status = 'pending'",
                  items_to_json(items), id));
  return {};
}

Status mark_applied(PooledConn& conn, std::string_view id,
                    const std::vector<std::string>& task_ids) {
  // Creates no tasks itself: the caller makes them first and passes their ids, the only record
  // undo has of what to delete.
  TRY(sqlite::run(conn.conn(),
                  "UPDATE day_plan SET status = 'applied', applied_at = ?1, applied_ids = ?2 "
                  "WHERE id = ?3 AND status = 'pending'",
                  store::now_ms(conn), ids_to_json(task_ids), id));
  return {};
}

Result<bool> discard(PooledConn& conn, std::string_view id) {
  // run answers the number of rows changed: 1 for a pending plan, 0 when the call is repeated or
  // the id is unknown.
  return TRY(sqlite::run(
             conn.conn(),
             "UPDATE day_plan SET status = 'discarded' WHERE id = ?1 AND status = 'pending'", id)) >
         0;
}

Result<int64_t> undo(PooledConn& conn, const DayPlan& plan) {
  int64_t removed = 0;
  // Tasks go first and the status last, so an error in this loop returns with the plan still
  // applied. Ids for which soft_delete answers false are not counted: three ids with one already
  // gone give 2.
  for (const std::string& task_id : plan.applied_ids)
    if (TRY(tasks::soft_delete(conn, task_id))) ++removed;
  TRY(sqlite::run(conn.conn(),
                  "UPDATE day_plan SET status = 'undone' WHERE id = ?1 AND status = 'applied'",
                  plan.id));
  return removed;
}

}  // namespace tamrisk::plan
