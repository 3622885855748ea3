/*
 * Issues, finds and revokes the links in share_token, and keeps the log in share_event. Revoking
 * only stamps the row, which is why find_by_token has to test each row it reads before handing it
 * out. Expiry is set and tested in milliseconds of the same store clock. The token functions write
 * no events themselves: a caller that wants one recorded calls log_event.
 */
#include "store/share.h"

#include <algorithm>

#include "domain/tokens.h"
#include "store/auth.h"
#include "store/clock.h"
#include "store/ids.h"

namespace tamrisk::share {

namespace {

constexpr int64_t kDayMs = 86'400'000;
// 90 * 86,400,000 = 7,776,000,000 ms, which is more than 32 bits hold; the arithmetic stays in
// int64_t.
constexpr int64_t kEventKeepMs = 90 * kDayMs;
constexpr size_t kTokenBytes = 24;

// read_token_row reads these columns by position, so a change of order here must be made there
// too. The trailing space lets callers append their own clause.
constexpr std::string_view kSelectToken =
    "SELECT id, token, scope, task_id, created_at, expires_at, revoked_at FROM share_token ";

// A NULL task_id, expires_at or revoked_at becomes an empty optional; a NULL in another column
// fails the read.
Result<ShareToken> read_token_row(const sqlite::Statement& row) {
  ShareToken link;
  link.id = TRY(row.get_text(0));
  link.token = TRY(row.get_text(1));
  link.scope = TRY(row.get_text(2));
  link.task_id = TRY(row.get_opt_text(3));
  link.created_at = TRY(row.get_i64(4));
  link.expires_at = TRY(row.get_opt_i64(5));
  link.revoked_at = TRY(row.get_opt_i64(6));
  return link;
}

Result<ShareEvent> read_event_row(const sqlite::Statement& row) {
  ShareEvent event;
  event.id = TRY(row.get_text(0));
  event.share_id = TRY(row.get_text(1));
  event.action = TRY(row.get_text(2));
  event.actor_id = TRY(row.get_opt_text(3));
  event.at = TRY(row.get_i64(4));
  event.note = TRY(row.get_text(5));
  return event;
}

}  // namespace

Result<ShareToken> create_token(pool::PooledConn& conn, std::string_view scope,
                                std::optional<std::string_view> task_id,
                                std::optional<int64_t> lifetime_days) {
  ShareToken link;
  link.created_at = store::now_ms(conn);
  link.id = store::new_id();
  link.token = domain::random_hex(kTokenBytes);
  link.scope = std::string(scope);
  if (task_id) link.task_id = std::string(*task_id);
  if (lifetime_days) {
    // Clamping comes before the multiplication, so a huge request cannot overflow it: 0 becomes 1
    // day, 5000 becomes 3650 days or 315,360,000,000 ms. With no lifetime given, expires_at stays
    // empty and the link does not expire.
    int64_t days = std::clamp<int64_t>(*lifetime_days, 1, 3650);
    link.expires_at = link.created_at + days * kDayMs;
  }
  TRY(sqlite::run(conn.conn(),
                  "INSERT INTO share_token (id, token, scope, task_id, created_at, expires_at) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  link.id, link.token, link.scope, link.task_id, link.created_at, link.expires_at));
  return link;
}

// True only if this call revoked the link. An unknown id and an already revoked link both give
// false, and the first revocation time is kept.
Result<bool> revoke_token(pool::PooledConn& conn, std::string_view id) {
  return TRY(sqlite::run(
             conn.conn(),
             "UPDATE share_token SET revoked_at = ?1 WHERE id = ?2 AND revoked_at IS NULL",
             store::now_ms(conn), id)) != 0;
}

// Unknown, revoked and expired tokens all give the same empty result, so the caller cannot tell
// them apart; an error means the database read failed.
Result<std::optional<ShareToken>> find_by_token(pool::PooledConn& conn, std::string_view token) {
  auto stmt = TRY(sqlite::Statement::prepare(conn.conn(),
                                             std::string(kSelectToken) + "WHERE token = ?1"));
  TRY_STATUS(stmt.bind(1, token));
  if (!TRY(stmt.step())) return std::nullopt;
  ShareToken link = TRY(read_token_row(stmt));
  if (link.revoked_at) return std::nullopt;
  if (link.expires_at && *link.expires_at < store::now_ms(conn)) return std::nullopt;
  return link;
}

Result<std::vector<ShareToken>> list_tokens(pool::PooledConn& conn) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(), std::string(kSelectToken) + "ORDER BY created_at DESC"));
  std::vector<ShareToken> links;
  while (TRY(stmt.step())) links.push_back(TRY(read_token_row(stmt)));
  return links;
}

Result<std::vector<ShareEvent>> list_events(pool::PooledConn& conn, int64_t count) {
  auto stmt = TRY(sqlite::Statement::prepare(
      conn.conn(),
      "SELECT id, share_id, action, actor_id, at, note FROM share_event "
      "ORDER BY at DESC LIMIT ?1"));
  // The lower bound matters as much as the upper: SQLite takes a negative LIMIT as no limit, so -1
  // must become 1.
  TRY_STATUS(stmt.bind(1, std::clamp<int64_t>(count, 1, 200)));
  std::vector<ShareEvent> events;
  while (TRY(stmt.step())) events.push_back(TRY(read_event_row(stmt)));
  return events;
}

Status log_event(pool::PooledConn& conn, std::string_view share_id, std::string_view action,
                 std::optional<std::string_view> actor_id, std::string_view note) {
  if (action == "view") {
    // Pruning rides on the public page views; losing one prune costs nothing
    // that the next view does not make up for, so its failure is dropped.
    auto prune = sqlite::Statement::prepare(conn.conn(), "DELETE FROM share_event WHERE at < ?1");
    // The cutoff is strict: with now at 10,000,000,000 it is 2,224,000,000, and an event of
    // exactly that time stays.
    if (prune && prune->bind(1, store::now_ms(conn) - kEventKeepMs)) (void)prune->run();
  }
  std::string id = store::new_id();
  int64_t now = store::now_ms(conn);
  // Unlike the prune, a failure of this insert is returned to the caller.
  TRY(sqlite::run(conn.conn(),
                  "INSERT INTO share_event (id, share_id, action, actor_id, at, note) "
                  "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
                  id, share_id, action, actor_id, now, note));
  return {};
}

}  // namespace tamrisk::share
