#include "store/task_feed.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>
#include <vector>

#include "domain/clock.h"
#include "domain/ical.h"
#include "store/task_occurrences.h"
#include "store/tasks.h"

namespace tamrisk::tasks {
namespace {

using domain::Task;

// A row without an end counts as half an hour long, as in every range.
constexpr int64_t kEndlessRowMs = 1'800'000;

// The size of the last feed written, and the room given to the next: a
// calendar changes little between two reads, so its feed's buffer is
// allocated once instead of doubling its way up from nothing.
std::atomic<size_t> last_feed_octets{0};
constexpr size_t kFeedRoomPercent = 110;

// A row the feed writes, as read: its texts (id, title, note, one after
// the other) copied into the read's arena, since the rows are written in an
// order of their own once every row is read.
struct HeldRow {
  int64_t start_at = 0;
  int64_t rowid = 0;
  std::optional<int64_t> end_at;
  bool all_day = false;
  const Task* series = nullptr;  // the series written where the row comes
  size_t texts = 0;              // where its texts begin in the arena
  size_t id_size = 0, title_size = 0, note_size = 0;
};

// The rows a feed writes and the arena of their texts, kept by each thread
// for its next feed, unless a feed left them larger than a calendar needs.
struct HeldRows {
  std::vector<HeldRow> rows;
  std::string arena;

  std::string_view text(size_t at, size_t size) const {
    return std::string_view(arena).substr(at, size);
  }
  std::string_view id(const HeldRow& r) const { return text(r.texts, r.id_size); }
  std::string_view title(const HeldRow& r) const { return text(r.texts + r.id_size, r.title_size); }
  std::string_view note(const HeldRow& r) const {
    return text(r.texts + r.id_size + r.title_size, r.note_size);
  }
};
constexpr size_t kKeptArenaOctets = 32u << 20;

// The columns are read through their values (sqlite::value_text says why).
// Safe because a connection serves one thread at a time.
using sqlite::value_text;

std::optional<std::string_view> optional_text_of(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return value_text(value);
}

// The live tasks overlapping [from, to) that `keep` lets through, in the
// order of list_range (by start, then as stored), through the range
// engine: only the rows that overlap the window are read, however many lie
// before it. They are read from idx_task_feed alone, without a look-up of
// each in the table, and so come by start only; the rows that start
// together are put in the order they were stored here. A row whose series
// is in `series_at_row` is held with it.
store::Status read_rows(pool::PooledConn& conn, int64_t from, int64_t to, const FeedFilter& keep,
                        const std::unordered_map<std::string_view, const Task*>& series_at_row,
                        HeldRows& held) {
  static const RangeStatements statements(
      "id, title, note, end_at, all_day, visibility, created_by, recurring_rule",
      RangeStatements::Order::ByStartFromFeedIndex);
  held.rows.clear();
  held.arena.clear();
  TRY_STATUS(statements.for_each(conn, from, to, [&](const RangeStatements::Row& at) -> store::Status {
    sqlite3_stmt* row = at.stmt.handle();
    const auto column = [&](int col) { return sqlite3_column_value(row, col); };
    if (!keep(parse_visibility(value_text(column(5))), optional_text_of(column(6)))) return {};
    const std::string_view id = value_text(column(0)), title = value_text(column(1)),
                           note = value_text(column(2));
    HeldRow& r = held.rows.emplace_back();
    r.start_at = at.start_at;
    r.rowid = at.rowid;
    if (sqlite3_value_type(column(3)) != SQLITE_NULL) r.end_at = sqlite3_value_int64(column(3));
    r.all_day = sqlite3_value_int64(column(4)) != 0;
    // A rule that cannot be read is no series: the row is one event.
    if (const auto rule = optional_text_of(column(7)); rule && !rule->empty())
      if (const auto found = series_at_row.find(id); found != series_at_row.end())
        r.series = found->second;
    r.texts = held.arena.size();
    r.id_size = id.size();
    r.title_size = title.size();
    r.note_size = note.size();
    held.arena.append(id).append(title).append(note);
    return {};
  }));
  // By start they come already; the rows of one start, few, by rowid.
  auto& rows = held.rows;
  for (auto run = rows.begin(); run != rows.end();) {
    const auto end =
        std::find_if(run, rows.end(), [&](const HeldRow& r) { return r.start_at != run->start_at; });
    if (end - run > 1)
      std::sort(run, end, [](const HeldRow& a, const HeldRow& b) { return a.rowid < b.rowid; });
    run = end;
  }
  return {};
}

std::optional<std::string_view> creator_of(const Task& task) {
  if (!task.created_by) return std::nullopt;
  return *task.created_by;
}

}  // namespace

store::Result<std::string> window_feed(pool::PooledConn& conn, int64_t from, int64_t to,
                                       const FeedFilter& keep, std::string_view calendar_name,
                                       std::string_view zone_name, std::string buffer) {
  sqlite::Transaction snapshot = TRY(sqlite::Transaction::begin(conn.conn()));
  std::vector<Task> series = TRY(list_series_into(conn, from, to));
  std::erase_if(series, [&](const Task& t) { return !keep(t.visibility, creator_of(t)); });
  const domain::TakenOut taken_out = TRY(taken_out_of(conn, series));

  // A series whose row overlaps the window is written where its row comes;
  // the others (began before it) by their start, after the rows that start
  // with them.
  std::unordered_map<std::string_view, const Task*> at_their_row;
  std::vector<const Task*> earlier;
  for (const Task& task : series) {
    if (task.end_at.value_or(domain::add_ms(*task.start_at, kEndlessRowMs)) > from)
      at_their_row.emplace(task.id, &task);
    else
      earlier.push_back(&task);
  }
  const domain::FeedWindow window = domain::feed_window(from, to);
  domain::IcsFeedWriter feed(calendar_name, zone_name, 0, std::move(buffer), conn.clock());
  feed.reserve(last_feed_octets.load(std::memory_order_relaxed) * kFeedRoomPercent / 100);
  auto write_series = [&](const Task& task) {
    for (const domain::IcsEvent& event : domain::ics_events_of_tasks({task}, taken_out, window))
      feed.add(event);
  };
  size_t next_earlier = 0;
  auto write_earlier_than = [&](std::optional<int64_t> start) {
    for (; next_earlier < earlier.size() && (!start || *earlier[next_earlier]->start_at < *start);
         ++next_earlier)
      write_series(*earlier[next_earlier]);
  };

  thread_local HeldRows held;
  TRY_STATUS(read_rows(conn, from, to, keep, at_their_row, held));
  std::string uid;
  for (const HeldRow& row : held.rows) {
    write_earlier_than(row.start_at);
    if (row.series) {
      write_series(*row.series);
      continue;
    }
    uid.assign(held.id(row)).append("@tamrisk");
    feed.add(domain::IcsEventView{.uid = uid,
                                  .start = row.start_at,
                                  .end = row.end_at,
                                  .all_day = row.all_day,
                                  .summary = held.title(row),
                                  .description = held.note(row),
                                  .rrule = {},
                                  .exdates = {},
                                  .time_of_day = {},
                                  .pinned = {}});
  }
  if (held.arena.capacity() > kKeptArenaOctets) held = HeldRows{};
  write_earlier_than(std::nullopt);
  std::string text = std::move(feed).finish();
  last_feed_octets.store(text.size(), std::memory_order_relaxed);
  return text;
}

}  // namespace tamrisk::tasks
