/*
 * Keeps calendar subscriptions in the database and mirrors a feed's events into task rows.
 * import_events parses the text before it opens a transaction, then updates or inserts a task per
 * event, marks live tasks as deleted when the feed no longer has their UID, and finally stamps the
 * source. Tasks are looked up by source id and UID together, so the same UID in two subscriptions
 * gives two separate tasks. Commit is the last step, and a failure on the way returns before
 * reaching it.
 */
#include "store/ics.h"

#include <fmt/format.h>

#include <unordered_set>

#include "domain/validate_text.h"
#include "store/clock.h"
#include "store/ics_reader.h"
#include "store/ids.h"
#include "store/sqlite.h"

namespace tamrisk::ics {
namespace {

using sqlite::Statement;
using store::StoreError;

}  // namespace

Result<CalendarSource> add_source(PooledConn& conn, std::string_view name, std::string_view url,
                                  std::string_view color) {
  // The returned value is built here and not read back from the row, so the two must agree: the
  // true here and the literal 1 in the SQL have to change together.
  CalendarSource source{store::new_id(), std::string(name), std::string(url), std::string(color),
                        true, std::nullopt, std::nullopt};
  TRY(sqlite::run(conn.conn(),
                  "INSERT INTO calendar_source (id, name, url, color, enabled, created_at) "
                  "VALUES (?1, ?2, ?3, ?4, 1, ?5)",
                  source.id, source.name, source.url, source.color, store::now_ms(conn)));
  return source;
}

Result<std::vector<CalendarSource>> list_sources(PooledConn& conn) {
  Statement stmt = TRY(Statement::prepare(
      conn.conn(),
      "SELECT id, name, url, color, enabled, last_sync_at, last_error FROM calendar_source "
      "ORDER BY created_at"));
  std::vector<CalendarSource> out;
  while (TRY(stmt.step())) {
    // The column numbers follow the SELECT list, counted from 0; a column added in the middle
    // shifts all those after it.
    CalendarSource s;
    s.id = TRY(stmt.get_text(0));
    s.name = TRY(stmt.get_text(1));
    s.url = TRY(stmt.get_text(2));
    s.color = TRY(stmt.get_text(3));
    s.enabled = TRY(stmt.get_bool(4));
    s.last_sync_at = TRY(stmt.get_opt_i64(5));
    s.last_error = TRY(stmt.get_opt_text(6));
    out.push_back(std::move(s));
  }
  return out;
}

// Leaves last_sync_at alone, so the source shows its last successful import beside the error; the
// next successful import_events clears the message.
Status set_source_error(PooledConn& conn, std::string_view id, std::string_view message) {
  TRY(sqlite::run(conn.conn(), "UPDATE calendar_source SET last_error = ?2 WHERE id = ?1", id,
                  domain::first_scalars(message, kMaxErrorChars)));
  return {};
}

Result<int64_t> delete_source(PooledConn& conn, std::string_view id) {
  sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn.conn()));
  // The tasks first: their calendar_source_id references the source without
  // a cascade, so the source row cannot go while they point to it.
  int64_t removed =
      TRY(sqlite::run(conn.conn(), "DELETE FROM task WHERE calendar_source_id = ?1", id));
  // Not counted in the answer, which holds the tasks only; with an unknown id both statements
  // match nothing and the answer is 0.
  TRY(sqlite::run(conn.conn(), "DELETE FROM calendar_source WHERE id = ?1", id));
  TRY_STATUS(tx.commit());
  return removed;
}

Result<ImportStats> import_events(PooledConn& conn, const CalendarSource& source,
                                  std::string_view text, int32_t offset_minutes) {
  std::vector<SubscribedEvent> events = TRY(parse_events(text, offset_minutes));
  ImportStats stats;
  // Counts repeats of a UID too. Each event is either updated or inserted below, so on success
  // seen equals updated plus inserted.
  stats.seen = static_cast<int64_t>(events.size());

  sqlite::Transaction tx = TRY(sqlite::Transaction::begin(conn.conn()));
  // Has no test of deleted_at on purpose: a soft-deleted task must be found as well, so that the
  // update can bring it back. With such a test a returning event would get a second row.
  Statement find = TRY(Statement::prepare(
      conn.conn(),
      "SELECT id, version FROM task WHERE calendar_source_id = ?1 AND external_uid = ?2"));
  // Columns not named here, such as note and status, keep what they hold across a refresh; title
  // and times always take the feed's values.
  Statement update = TRY(Statement::prepare(
      conn.conn(),
      "UPDATE task SET title = ?2, start_at = ?3, end_at = ?4, all_day = ?5, version = ?6, "
      "updated_at = ?7, deleted_at = NULL, listing = NULL WHERE id = ?1"));
  Statement insert = TRY(Statement::prepare(
      conn.conn(),
      "INSERT INTO task (id, title, note, start_at, end_at, all_day, status, kind, origin, "
      "visibility, version, created_at, updated_at, calendar_source_id, external_uid) "
      "VALUES (?1, ?2, '', ?3, ?4, ?5, 'todo', 'event', 'contact', 'shared', 1, ?6, ?6, ?7, ?8)"));

  // The lookup sees rows written earlier in this transaction. If a new UID occurs twice in a feed,
  // the first event inserts the task and the second updates it, so the later title and times win.
  for (const SubscribedEvent& event : events) {
    const int64_t now = store::now_ms(conn);
    // SQLite refuses new bindings on a statement that was stepped and not reset, so each reuse
    // starts with a reset.
    TRY_STATUS(find.reset());
    TRY_STATUS(find.bind_all(source.id, event.uid));
    if (TRY(find.step())) {
      std::string id = TRY(find.get_text(0));
      int64_t version = TRY(find.get_i64(1));
      TRY_STATUS(update.reset());
      TRY_STATUS(update.bind_all(id, event.title, event.start_ms, event.end_ms, event.all_day,
                                 version + 1, now));
      TRY(update.run());
      ++stats.updated;
    } else {
      TRY_STATUS(insert.reset());
      TRY_STATUS(insert.bind_all(store::new_id(), event.title, event.start_ms, event.end_ms,
                                 event.all_day, now, source.id, event.uid));
      TRY(insert.run());
      ++stats.inserted;
    }
  }

  // One time for all removals and for last_sync_at, so they can be matched to the same refresh.
  const int64_t now = store::now_ms(conn);
  // The set holds views into the strings of events, which must stay unchanged while it is in use.
  std::unordered_set<std::string_view> uids;
  for (const SubscribedEvent& event : events) uids.insert(event.uid);
  std::vector<std::string> vanished;
  {
    // Ids are gathered first and this scope ends the query before the updates, so the scan never
    // walks rows that change under it. With live tasks a, b, c and a feed of a and c, b is
    // gathered; a valid feed with no usable events gathers all three. Tasks already deleted are
    // left out and keep their first deletion time.
    Statement live = TRY(Statement::prepare(
        conn.conn(),
        "SELECT id, external_uid FROM task WHERE calendar_source_id = ?1 AND deleted_at IS NULL"));
    TRY_STATUS(live.bind(1, source.id));
    while (TRY(live.step())) {
      std::string id = TRY(live.get_text(0));
      std::string uid = TRY(live.get_text(1));
      if (!uids.contains(uid)) vanished.push_back(std::move(id));
    }
  }
  Statement remove = TRY(Statement::prepare(
      conn.conn(), "UPDATE task SET deleted_at = ?2, updated_at = ?2, listing = NULL WHERE id = ?1"));
  for (const std::string& id : vanished) {
    TRY_STATUS(remove.reset());
    TRY_STATUS(remove.bind_all(id, now));
    TRY(remove.run());
    ++stats.removed;
  }

  // Part of the same transaction, so the sync time is not stored without the task changes it
  // stands for.
  TRY(sqlite::run(conn.conn(),
                  "UPDATE calendar_source SET last_sync_at = ?2, last_error = NULL WHERE id = ?1",
                  source.id, now));
  TRY_STATUS(tx.commit());
  return stats;
}

Result<ImportStats> import_events(PooledConn& conn, const CalendarSource& source,
                                  std::string_view text) {
  return import_events(conn, source, text, store::tz_offset_minutes());
}

}  // namespace tamrisk::ics
