#include "store/task_feed.h"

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
using sqlite::Statement;

// A row without an end counts as half an hour long, as in every range.
constexpr int64_t kEndlessRowMs = 1'800'000;

// The size of the last feed written, and the room given to the next: a
// calendar changes little between two reads, so its feed's buffer is
// allocated once instead of doubling its way up from nothing.
std::atomic<size_t> last_feed_octets{0};
constexpr size_t kFeedRoomPercent = 110;

// What the feed reads of a row; the texts are views into the row being read.
struct FeedRow {
  std::string_view id;
  std::string_view title;
  std::string_view note;
  int64_t start_at = 0;
  std::optional<int64_t> end_at;
  bool all_day = false;
  domain::Visibility visibility = domain::Visibility::Shared;
  std::optional<std::string_view> created_by;
  std::optional<std::string_view> recurring_rule;
};

// The columns are read through their values (sqlite::value_text says why).
// Safe because a connection serves one thread at a time.
using sqlite::value_text;

std::optional<std::string_view> optional_text_of(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return value_text(value);
}

std::optional<int64_t> optional_int_of(sqlite3_value* value) {
  if (sqlite3_value_type(value) == SQLITE_NULL) return std::nullopt;
  return sqlite3_value_int64(value);
}

// Visits the live tasks overlapping [from, to) in the order of list_range
// (by start, then as stored), through the range engine: only the rows that
// overlap the window are read, however many lie before it.
template <class Visit>
store::Status for_each_row(pool::PooledConn& conn, int64_t from, int64_t to, Visit&& visit) {
  static const RangeStatements statements(
      "id, title, note, start_at, end_at, all_day, visibility, created_by, recurring_rule");
  FeedRow r;
  return statements.for_each(conn, from, to, [&](Statement& stmt) -> store::Status {
    sqlite3_stmt* row = stmt.handle();
    const auto column = [&](int col) { return sqlite3_column_value(row, col); };
    r.id = value_text(column(0));
    r.title = value_text(column(1));
    r.note = value_text(column(2));
    r.start_at = sqlite3_value_int64(column(3));
    r.end_at = optional_int_of(column(4));
    r.all_day = sqlite3_value_int64(column(5)) != 0;
    r.visibility = parse_visibility(value_text(column(6)));
    r.created_by = optional_text_of(column(7));
    r.recurring_rule = optional_text_of(column(8));
    visit(r);
    return {};
  });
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

  std::string uid;
  TRY_STATUS(for_each_row(conn, from, to, [&](const FeedRow& row) {
    if (!keep(row.visibility, row.created_by)) return;
    write_earlier_than(row.start_at);
    if (row.recurring_rule && !row.recurring_rule->empty()) {
      // A rule that cannot be read is no series: the row is one event.
      if (const auto found = at_their_row.find(row.id); found != at_their_row.end()) {
        write_series(*found->second);
        return;
      }
    }
    uid.assign(row.id).append("@tamrisk");
    feed.add(domain::IcsEventView{.uid = uid,
                                  .start = row.start_at,
                                  .end = row.end_at,
                                  .all_day = row.all_day,
                                  .summary = row.title,
                                  .description = row.note,
                                  .rrule = {},
                                  .exdates = {},
                                  .time_of_day = {},
                                  .pinned = {}});
  }));
  write_earlier_than(std::nullopt);
  std::string text = std::move(feed).finish();
  last_feed_octets.store(text.size(), std::memory_order_relaxed);
  return text;
}

}  // namespace tamrisk::tasks
