#include "routes/tasks.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <unordered_set>
#include <vector>

#include "api/query_records.h"
#include "api/task_bodies.h"
#include "domain/clock.h"
#include "json/value.h"
#include "platform/large_pages.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/answer_buffers.h"
#include "server/grouped_write.h"
#include "server/messages.h"
#include "server/session_user.h"
#include "services/task_rules.h"
#include "store/task_occurrences.h"
#include "store/task_series.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

constexpr int64_t kDefaultListLimit = 500;
constexpr int64_t kDefaultSearchLimit = 50;
// The widest range still read where the request arrived (the I/O thread,
// see the route table): the page's largest grid, a month of six weeks, and
// a day on either side.
constexpr int64_t kWidestShortRangeMs = 44 * 86'400'000LL;

// A task's listing as the next item of the array `out` opens.
void append_listing(std::string& out, std::string_view text) {
  if (out.size() > 1) out += ',';
  out += text;
}

// The tasks overlapping [from, to) the viewer may see, by start, then every
// series whose first occurrence lies before the range: it has no row in it,
// yet its later occurrences may, and the page expands the rule from the row.
// A series that ended long before the range, of which the page shows
// nothing there, is left out (tasks::for_each_listed_series_shown). Written
// from the rows' listings as they are read, into the memory of an earlier
// answer.
ApiResult<JsonText> list_range(pool::PooledConn& conn, int64_t from, int64_t to,
                               const Viewer& viewer) {
  auto snapshot = TRY(sqlite::Transaction::begin(conn.conn()));
  struct Series {
    std::string id;
    std::string text;
    bool visible;
  };
  std::vector<Series> series;
  TRY(tasks::for_each_listed_series_shown(conn, from, to, [&](const tasks::ListedTask& task) {
    series.push_back({std::string(task.id), std::string(task.text),
                      is_visible(task.visibility, task.created_by, viewer)});
  }));
  std::unordered_set<std::string_view> series_ids, series_in_range;
  for (const Series& s : series) series_ids.insert(s.id);
  std::string out = server::take_answer_buffer();
  out += '[';
  TRY(tasks::for_each_listed_in_range(conn, from, to, [&](const tasks::ListedTask& task) {
    // Only a row with a rule can be one of the series; the others are not
    // looked up.
    if (const auto found = task.repeats ? series_ids.find(task.id) : series_ids.end();
        found != series_ids.end())
      series_in_range.insert(*found);
    if (is_visible(task.visibility, task.created_by, viewer)) append_listing(out, task.text);
  }));
  for (const Series& s : series) {
    if (s.visible && !series_in_range.contains(s.id)) append_listing(out, s.text);
  }
  out += ']';
  return JsonText{std::move(out)};
}

// Every task of a large workspace makes an answer of tens of MiB. A text
// grown by doubling is copied at every step and held three times over at
// the last one; written in pieces of a fixed room and joined once, it is
// held at most twice.
constexpr size_t kAnswerPiece = size_t{4} << 20;
// The size of the last list by start answered, with its limit, and the
// room given to the next of the same limit: a workspace changes little
// between two lists, so the answer is mostly written into room taken once,
// neither in pieces copied again into a text of their joined length (fresh
// memory, page by page) nor kept twice; its pages are taken at once, large
// where the system has them. One larger than the room still goes on in
// pieces. (Read apart, the two may come from different lists: the room is
// only a guess.)
std::atomic<size_t> last_list_octets{0};
std::atomic<int64_t> last_list_limit{0};
constexpr size_t kListRoomPercent = 110;

size_t room_for_list(int64_t limit) {
  if (last_list_limit.load(std::memory_order_relaxed) != limit) return 0;
  return last_list_octets.load(std::memory_order_relaxed) * kListRoomPercent / 100;
}

// The first `limit` tasks by start the viewer may see (a negative limit is
// none), from their listings.
ApiResult<JsonText> list_by_start(pool::PooledConn& conn, int64_t limit, const Viewer& viewer) {
  std::vector<std::string> full;
  std::string out = server::take_answer_buffer();
  platform::reserve_on_large_pages(out, room_for_list(limit));
  out += '[';
  bool first = true;
  TRY(tasks::for_each_listed_by_start(conn, limit, [&](const tasks::ListedTask& task) {
    if (!is_visible(task.visibility, task.created_by, viewer)) return;
    const size_t room = std::max(out.capacity(), kAnswerPiece);
    if (out.size() + task.text.size() + 1 > room && !out.empty()) {
      full.push_back(std::move(out));
      out = std::string();
      out.reserve(std::max(kAnswerPiece, task.text.size() + 1));
    }
    if (!first) out += ',';
    first = false;
    out += task.text;
  }));
  out += ']';
  size_t size = out.size();
  for (const std::string& piece : full) size += piece.size();
  last_list_octets.store(size, std::memory_order_relaxed);
  last_list_limit.store(limit, std::memory_order_relaxed);
  if (full.empty()) return JsonText{std::move(out)};
  std::string joined;
  joined.reserve(size);
  for (std::string& piece : full) {
    joined += piece;
    std::string().swap(piece);
  }
  joined += out;
  return JsonText{std::move(joined)};
}

ApiResult<server::Response> list(const server::AppState& state, server::Request& request,
                                 const api::TaskRangeQuery& query) {
  const bool ranged = query.from && query.to;
  // Every task, or years of them, would hold up the other connections of
  // the thread it arrived on.
  if (!ranged || domain::sub_ms(*query.to, *query.from) > kWidestShortRangeMs)
    pool::hand_over_long_work();
  const Viewer viewer = TRY(auth::current_user_id(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  if (ranged) return to_response(TRY(list_range(conn, *query.from, *query.to, viewer)));
  return to_response(TRY(list_by_start(conn, query.limit.value_or(kDefaultListLimit), viewer)));
}

// One row per series with a taken-out occurrence that overlaps the range:
// {"taskId", "starts"}, the starts ascending, the rows in the order of the
// series' first starts.
ApiResult<json::Value> taken_out(const server::AppState& state, server::Request& request,
                                 const api::TakenOutQuery& query) {
  const Viewer viewer = TRY(auth::current_user_id(state, request));
  if (query.from >= query.to) return std::unexpected(ApiError::bad_request(messages::kWindowBackwards));
  auto conn = TRY(pool::read_conn(state.store));
  std::vector<domain::Task> series = TRY(tasks::list_series_into(conn, query.from, query.to));
  retain_visible_tasks(series, viewer);
  const domain::TakenOut taken_out = TRY(tasks::taken_out_of(conn, series));
  json::Value rows = json::Value::array();
  for (const domain::Task& task : series) {
    const auto found = taken_out.find(task.id);
    if (found == taken_out.end()) continue;
    const int64_t length = task.end_at ? domain::sub_ms(*task.end_at, *task.start_at) : 0;
    json::Value starts = json::Value::array();
    for (int64_t at : found->second)
      if (at < query.to && (at >= query.from || domain::add_ms(at, length) > query.from))
        starts.push(at);
    if (starts.as_array().empty()) continue;
    rows.push(json::Value::object().set("taskId", task.id).set("starts", std::move(starts)));
  }
  return rows;
}

ApiResult<domain::Task> create(const server::AppState& state, server::Request& request,
                               const api::NewTask& body) {
  const Viewer caller = TRY(auth::current_user_id(state, request));
  domain::Task task = task_rules::task_from_body(body, "新活动");
  task.created_by = caller;
  task.assignee_id = body.assignee_id;
  task.color = body.color;
  task.origin = body.origin.value_or(domain::TaskOrigin::Me);
  task.visibility = body.visibility.value_or(domain::Visibility::Shared);
  // Refused before the write is queued.
  TRY(task_rules::check_new_task(task));
  // The answer is the record as built: its participants are read back by the
  // next listing, not echoed here.
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) {
    return task_rules::create_task(conn, std::move(task), body.participants);
  });
}

ApiResult<JsonText> remove(const server::AppState& state, server::Request& request) {
  const std::string_view id = request.capture("id");
  const Viewer caller = TRY(auth::current_user_id(state, request));
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> ApiResult<JsonText> {
    const domain::Task task = TRY(load_visible_task(conn, id, caller));
    if (!task_rules::creator_may_change(task, caller))
      return std::unexpected(ApiError::forbidden(messages::kCreatorOnlyDeletes));
    if (!TRY(tasks::soft_delete(conn, id)))
      return std::unexpected(ApiError::not_found(messages::task_not_found(id)));
    return JsonText{R"({"ok":true})"};
  });
}

ApiResult<std::vector<domain::Task>> search(const server::AppState& state, server::Request& request,
                                            const api::SearchQuery& query) {
  const Viewer viewer = TRY(auth::current_user_id(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  auto found = TRY(tasks::search(conn, query.q.value_or(""), query.limit.value_or(kDefaultSearchLimit)));
  retain_visible_tasks(found, viewer);
  return found;
}

}  // namespace

server::Response list_tasks(const server::AppState& state, server::Request& request) {
  return with_query<api::TaskRangeQuery>(
      request, [&](const api::TaskRangeQuery& query) { return list(state, request, query); });
}

server::Response list_taken_out(const server::AppState& state, server::Request& request) {
  return with_query<api::TakenOutQuery>(
      request, [&](const api::TakenOutQuery& query) { return taken_out(state, request, query); });
}

server::Response create_task(const server::AppState& state, server::Request& request) {
  return with_body<api::NewTask>(
      request, [&](const api::NewTask& body) { return create(state, request, body); });
}

server::Response delete_task(const server::AppState& state, server::Request& request) {
  return answer(remove(state, request));
}

server::Response search_tasks(const server::AppState& state, server::Request& request) {
  return with_query<api::SearchQuery>(
      request, [&](const api::SearchQuery& query) { return search(state, request, query); });
}

}  // namespace tamrisk::routes
