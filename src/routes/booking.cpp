/*
 * Lets signed-in owners list, create and revoke booking links, and lets holders of a link's token
 * read its free times and book one. The steps of each route return an ApiResult, which answer() or
 * with_body() turns into the HTTP reply. Showing free times and booking both go through
 * open_slots, so a booking succeeds only if its start is among the slots computed at that moment.
 * Instants are in milliseconds, while the time zone arithmetic works in seconds.
 */
#include "routes/booking.h"

#include <ctime>
#include <set>
#include <string>

#include "api/content_bodies.h"
#include "api/json_forms.h"
#include "domain/clock.h"
#include "domain/task.h"
#include "domain/validate_text.h"
#include "json/value.h"
#include "routes/answer.h"
#include "server/grouped_write.h"
#include "server/messages.h"
#include "server/rate_limit.h"
#include "server/session_user.h"
#include "services/task_rules.h"
#include "store/booking.h"
#include "store/clock.h"
#include "store/sqlite.h"
#include "store/tasks.h"

namespace tamrisk::booking_api {

using routes::ApiError;
using routes::ApiResult;
using std::chrono::days;
using std::chrono::sys_days;
using std::chrono::year_month_day;

namespace {

constexpr std::string_view kNoteMark = "由预约链接创建 · ";

constexpr int64_t kSecondsPerDay = 86'400;

// Rounds toward minus infinity, where plain division truncates toward zero, so instants before
// 1970 fall on the right day. floor_div(-1, 86400) is 0 - 1 = -1, the day before the epoch. The
// divisor must not be zero.
int64_t floor_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Seconds east of UTC in force at the instant (seconds since the epoch).
int64_t local_offset_at(int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

// Overlong, unknown and revoked tokens share this refusal, so the answer does not tell them apart.
ApiError dead_link() { return ApiError::not_found(messages::kDeadBookingLink); }

// Joins the booker's text, a blank line, and the mark with name and optional email. The note must
// arrive trimmed, or one made of spaces would leave a gap above the mark.
std::string booked_note(std::string_view note, std::string_view name,
                        const std::optional<std::string>& email) {
  std::string text;
  if (!note.empty()) {
    text += note;
    text += "\n\n";
  }
  text += kNoteMark;
  text += name;
  if (email) {
    text += "（";
    text += *email;
    text += "）";
  }
  return text;
}

// A token no link can have never becomes a limiter key.
bool plausible_token(std::string_view token) { return token.size() <= kMaxTokenLength; }

}  // namespace

year_month_day local_date(int64_t instant) {
  const int64_t seconds = floor_div(instant, 1000);
  // The offset is added before the split into days: 20:00 UTC at +8 hours gives 28:00, which is
  // the next local date.
  const int64_t local_seconds = seconds + local_offset_at(seconds);
  return year_month_day{sys_days{days{floor_div(local_seconds, kSecondsPerDay)}}};
}

int64_t local_day_hour_ms(year_month_day date, int hour) {
  // Counts the wall time as if it were UTC. For 1970-01-02 at 9 this is 86400 + 32400 = 118800; an
  // offset of 28800 then gives instant 90000, returned as 90000000 ms.
  const int64_t wall = static_cast<int64_t>(sys_days{date}.time_since_epoch().count()) *
                           kSecondsPerDay +
                       static_cast<int64_t>(hour) * 3600;
  // Every offset in force within two days either side is a candidate; the
  // instants it gives that really show this wall time are the answers.
  std::set<int64_t> offsets;
  for (int64_t step = -4; step <= 4; ++step) offsets.insert(local_offset_at(wall + step * 43'200));
  std::optional<int64_t> earliest;
  for (int64_t offset : offsets) {
    const int64_t instant = wall - offset;
    // Drops an offset that is not in force at the instant it produces. When clocks jump from +1 to
    // +2 at 01:00 UTC, 02:30 gives 01:30 UTC (already +2) and 00:30 UTC (still +1), so neither
    // passes.
    if (local_offset_at(instant) != offset) continue;
    if (!earliest || instant < *earliest) earliest = instant;
  }
  return earliest.value_or(wall) * 1000;
}

// Walks the days from today up to, but not including, today + days_ahead, so a value of 1 offers
// today alone. Weekend days yield nothing but still use up the range.
store::Result<std::vector<domain::Interval>> open_slots(pool::PooledConn& conn,
                                                        const domain::BookingLink& link) {
  const int64_t duration = link.duration_min * domain::kMinuteMs;
  const int64_t now = store::now_ms(conn);
  const year_month_day today = local_date(now);
  const sys_days first{today};
  const sys_days last = first + days{link.days_ahead};
  // One query covers the whole range, so the loop needs no further reads.
  auto busy = TRY(booking::busy_intervals(conn, local_day_hour_ms(today, kDayStartHour),
                                          local_day_hour_ms(year_month_day{last}, kDayEndHour)));
  std::vector<domain::Interval> slots;
  for (sys_days day = first; day < last && slots.size() < kMaxSlots; day += days{1}) {
    const std::chrono::weekday weekday{day};
    if (weekday == std::chrono::Saturday || weekday == std::chrono::Sunday) continue;
    const year_month_day date{day};
    const auto gaps = domain::free_slots(busy, local_day_hour_ms(date, kDayStartHour),
                                         local_day_hour_ms(date, kDayEndHour), duration);
    for (const auto& gap : gaps) {
      // Starts count from the gap's own start, and neighbouring slots may overlap. For 60 minutes
      // in a gap from 10:10 to 12:00 they are 10:10 and 10:40; 11:10 would end too late.
      for (int64_t start = gap.start; start + duration <= gap.end; start += kSlotStepMs) {
        // A single day can cross the cap, and the outer loop tests it only between days.
        if (slots.size() >= kMaxSlots) break;
        if (start >= now + kMinLeadMs) slots.push_back({start, start + duration});
      }
    }
  }
  return slots;
}

namespace {

ApiResult<json::Value> links(const server::AppState& state, server::Request& request) {
  const server::SessionUser user = TRY(auth::require_user(state, request));
  auto conn = TRY(pool::read_conn(state.store));
  auto links = TRY(booking::links_of(conn, user.id));
  // Inside the answer object each link is a value, its keys sorted.
  return json::Value::object().set("links", json_forms::ser_list(links));
}

ApiResult<json::Value> link_created(const server::AppState& state, server::Request& request,
                                    const api::NewLink& body) {
  const server::SessionUser user = TRY(auth::require_user(state, request));
  const std::string_view title = domain::trim_white_space(body.title);
  if (title.empty() || domain::count_scalars(title) > 60)
    return std::unexpected(ApiError::bad_request(messages::kLinkTitle));
  // A missing duration means 30 minutes. A given one must be a multiple of 15, so 45 passes and 50
  // (remainder 5) is refused.
  const int64_t duration = body.duration_min.value_or(30);
  if (duration < 15 || duration > 120 || duration % 15 != 0)
    return std::unexpected(ApiError::bad_request(messages::kLinkDuration));
  // Clamped rather than refused: 0 becomes 1, 90 becomes 60, and a missing value 14.
  const int64_t days_ahead = std::clamp<int64_t>(body.days_ahead.value_or(14), 1, 60);

  const domain::BookingLink link =
      TRY(server::grouped_write(state.store, [&](pool::PooledConn& conn) -> ApiResult<domain::BookingLink> {
        return booking::create_link(conn, title, duration, days_ahead, user.id, store::now_ms(state.store));
      }));
  return json::Value::object().set("link", json_forms::ser_booking_link(link));
}

ApiResult<routes::JsonText> link_revoked(const server::AppState& state, server::Request& request) {
  const std::string id(request.capture("id"));
  const server::SessionUser user = TRY(auth::require_user(state, request));
  return server::grouped_write(state.store, [&](pool::PooledConn& conn) -> ApiResult<routes::JsonText> {
    if (!TRY(booking::revoke_link(conn, id, user.id, store::now_ms(state.store))))
      return std::unexpected(ApiError::not_found(messages::kNoSuchLink));
    return routes::JsonText{R"({"ok":true})"};
  });
}

ApiResult<json::Value> info(const server::AppState& state, const server::Request& request) {
  const std::string token(request.capture("token"));
  if (!plausible_token(token)) return std::unexpected(dead_link());
  // The prefix keeps this count apart from the one for bookings, so reloading the page does not
  // use up a token's bookings.
  if (!routes::rate_limit_hit("book-view:" + token, kBookInfoReadsPerMinute, state.store.clock))
    return std::unexpected(ApiError::too_many_requests(messages::kBookingPageTooOften));
  auto conn = TRY(pool::read_conn(state.store));
  auto link = TRY(booking::link_by_token(conn, token));
  if (!link || link->revoked_at) return std::unexpected(dead_link());
  auto slots = TRY(open_slots(conn, *link));

  json::Array listed;
  listed.reserve(slots.size());
  for (const auto& slot : slots) {
    json::Object entry;
    entry["start"] = slot.start;
    entry["end"] = slot.end;
    listed.emplace_back(std::move(entry));
  }
  json::Object answer;
  answer["title"] = link->title;
  answer["durationMin"] = link->duration_min;
  answer["slots"] = std::move(listed);
  return json::Value(std::move(answer));
}

// Takes the slot of the link `token` that starts at the body's start for
// `name`: the task and its booking row, which stand or fall together.
ApiResult<domain::Task> book_slot(pool::PooledConn& conn, const std::string& token, const api::BookReq& body,
                                  const std::string& name, int64_t now) {
  // Read on the writing connection, so a revocation stored before this point is seen.
  auto found = TRY(booking::link_by_token(conn, token));
  if (!found || found->revoked_at) return std::unexpected(dead_link());
  const domain::BookingLink& link = *found;
  std::optional<domain::Interval> slot;
  // The start must equal an offered one to the millisecond, and the end comes from the slot, not
  // the body. A start that is taken or inside the lead time finds no match.
  for (const auto& candidate : TRY(open_slots(conn, link)))
    if (candidate.start == body.start_at) slot = candidate;
  if (!slot) return std::unexpected(ApiError::bad_request(messages::kSlotGone));

  domain::Task task;
  // Stamped first, so the fields assigned below win over whatever the stamping sets.
  task_rules::stamp_new_task(task, now);
  task.title = link.title + " · " + name;
  task.note = booked_note(domain::trim_white_space(body.note.value_or("")), name, body.email);
  task.start_at = slot->start;
  task.end_at = slot->end;
  task.kind = domain::TaskKind::Task;
  task.origin = domain::TaskOrigin::Contact;
  task.visibility = domain::Visibility::Shared;
  task.created_by = link.created_by;

  // Opened after the slot check, so a refusal needs no transaction. A failed insert returns before
  // commit(), so neither row is kept.
  auto tx = TRY(sqlite::Transaction::begin(conn.conn()));
  TRY(tasks::insert(conn, task));
  // An absent email or note stays nullopt, distinct from an empty text.
  const std::optional<std::string_view> email =
      body.email ? std::optional<std::string_view>(*body.email) : std::nullopt;
  const std::optional<std::string_view> note =
      body.note ? std::optional<std::string_view>(*body.note) : std::nullopt;
  TRY(booking::insert_booking(conn, link.id, slot->start, slot->end, name, email, note, task.id, now));
  TRY(tx.commit());
  return task;
}

ApiResult<json::Value> booked(const server::AppState& state, const server::Request& request,
                              const api::BookReq& body) {
  const std::string token(request.capture("token"));
  if (!plausible_token(token)) return std::unexpected(dead_link());
  // Counted before the fields are checked, so a request with a blank name still uses up one
  // booking of this minute.
  if (!routes::rate_limit_hit("book:" + token, kBookingsPerMinute, state.store.clock))
    return std::unexpected(ApiError::too_many_requests(messages::kBookingTooOften));
  const std::string name(domain::trim_white_space(body.name));
  if (name.empty() || domain::count_scalars(name) > 40)
    return std::unexpected(ApiError::bad_request(messages::kBookerName));
  if (body.email && domain::count_scalars(domain::trim_white_space(*body.email)) > kMaxEmailChars)
    return std::unexpected(ApiError::bad_request(messages::kBookerEmailTooLong));
  if (body.note && domain::count_scalars(domain::trim_white_space(*body.note)) > kMaxNoteChars)
    return std::unexpected(ApiError::bad_request(messages::kBookerNoteTooLong));
  // Used for the stamps of the task and its booking row. open_slots reads its own instant when the
  // write runs, so waiting for the writer cannot revive a slot whose lead time has passed.
  const int64_t now = store::now_ms(state.store);

  // The slot is found free and taken in one write, so two bookings of it
  // cannot both succeed.
  const domain::Task task = TRY(server::grouped_write(state.store, [&](pool::PooledConn& conn) {
    return book_slot(conn, token, body, name, now);
  }));
  json::Object answer;
  answer["ok"] = true;
  // book_slot sets both times on the task it returns, so these optionals hold values.
  answer["startAt"] = *task.start_at;
  answer["endAt"] = *task.end_at;
  answer["title"] = task.title;
  return json::Value(std::move(answer));
}

}  // namespace

server::Response list_links(const server::AppState& state, server::Request& request) {
  return routes::answer(links(state, request));
}

server::Response create_link(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::NewLink>(
      request, [&](const api::NewLink& body) { return link_created(state, request, body); });
}

server::Response revoke_link(const server::AppState& state, server::Request& request) {
  return routes::answer(link_revoked(state, request));
}

server::Response book_info(const server::AppState& state, server::Request& request) {
  return routes::answer(info(state, request));
}

// A body that does not decode is refused before booked() runs, and so is not counted by the
// limiter.
server::Response book(const server::AppState& state, server::Request& request) {
  return routes::with_body<api::BookReq>(
      request, [&](const api::BookReq& body) { return booked(state, request, body); });
}

}  // namespace tamrisk::booking_api
