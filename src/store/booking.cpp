/*
 * Stores booking links and bookings as rows, and reads links back into domain records. Both
 * inserts go through insert_with_redraw, which calls a lambda that draws its random values anew on
 * each attempt and retries only on a primary-key clash. The link queries select kLinkColumns and
 * pass each row to read_link_row, so that list and that reader must change together. Busy time
 * comes from the tasks module, not from queries here.
 */
#include "store/booking.h"

#include <fmt/format.h>

#include <array>

#include "domain/tokens.h"
#include "domain/validate_text.h"
#include "store/task_occurrences.h"

namespace tamrisk::booking {
namespace {

using sqlite::Statement;

template <size_t N>
std::string draw_hex(const RandomFill& random) {
  // Each byte becomes two hex digits, so N = 4 gives 8 digits and N = 12 gives 24.
  std::array<uint8_t, N> bytes{};
  random(bytes);
  return domain::to_hex(bytes);
}

// A clash of a random id with a row that already holds it. Only the primary
// key counts: any other constraint failure is the caller's data and is final.
bool is_id_clash(const store::StoreError& e) {
  return e.cause() == store::StoreError::Cause::Database &&
         e.sqlite_code() == SQLITE_CONSTRAINT_PRIMARYKEY;
}

// Runs insert with freshly drawn ids until it does not clash on the primary
// key, at most 1 + kRedraws times.
template <class Insert>
Status insert_with_redraw(Insert&& insert) {
  for (int attempt = 0;; ++attempt) {
    Status status = insert();
    // With kRedraws = 3 the attempts run 0 to 3: a clash on 0, 1 or 2 draws again, one on 3 is
    // returned to the caller as the error.
    if (status || attempt == kRedraws || !is_id_clash(status.error())) return status;
  }
}

}  // namespace

void os_random(std::span<uint8_t> out) { domain::random_bytes(out); }

Result<BookingLink> read_link_row(const Statement& row) {
  // Positions follow kLinkColumns: revoked_at is column 7 and the one field that may be NULL; the
  // first column that fails to read ends the row with its error.
  BookingLink l;
  l.id = TRY(row.get_text(0));
  l.token = TRY(row.get_text(1));
  l.title = TRY(row.get_text(2));
  l.duration_min = TRY(row.get_i64(3));
  l.days_ahead = TRY(row.get_i64(4));
  l.created_by = TRY(row.get_text(5));
  l.created_at = TRY(row.get_i64(6));
  l.revoked_at = TRY(row.get_opt_i64(7));
  return l;
}

Result<BookingLink> create_link(PooledConn& conn, std::string_view title, int64_t duration_min,
                                int64_t days_ahead, std::string_view creator, int64_t created_at,
                                const RandomFill& random) {
  BookingLink link;
  link.title = std::string(domain::trim_white_space(title));
  link.duration_min = duration_min;
  link.days_ahead = days_ahead;
  link.created_by = std::string(creator);
  link.created_at = created_at;
  // The lambda writes id and token into link itself, so the returned record holds the values of
  // the attempt that went in.
  TRY_STATUS(insert_with_redraw([&]() -> Status {
    link.id = draw_hex<4>(random);
    link.token = draw_hex<12>(random);
    TRY(sqlite::run(
        conn.conn(),
        "INSERT INTO booking_link (id, token, title, duration_min, days_ahead, created_by, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
        link.id, link.token, link.title, link.duration_min, link.days_ahead, link.created_by,
        link.created_at));
    return {};
  }));
  return link;
}

Result<std::optional<BookingLink>> link_by_token(PooledConn& conn, std::string_view token) {
  Statement stmt = TRY(Statement::prepare(
      conn.conn(), fmt::format("SELECT {} FROM booking_link WHERE token = ?1", kLinkColumns)));
  TRY_STATUS(stmt.bind(1, token));
  // An unknown token is an empty answer, not an error.
  if (!TRY(stmt.step())) return std::nullopt;
  return TRY(read_link_row(stmt));
}

Result<std::vector<BookingLink>> links_of(PooledConn& conn, std::string_view creator) {
  Statement stmt = TRY(Statement::prepare(
      conn.conn(),
      fmt::format("SELECT {} FROM booking_link WHERE created_by = ?1 ORDER BY created_at DESC",
                  kLinkColumns)));
  TRY_STATUS(stmt.bind(1, creator));
  std::vector<BookingLink> out;
  while (TRY(stmt.step())) out.push_back(TRY(read_link_row(stmt)));
  return out;
}

Result<bool> revoke_link(PooledConn& conn, std::string_view id, std::string_view creator,
                         int64_t at) {
  // A link already revoked, an unknown id or another creator's link matches no row, so the answer
  // is false and the stored time stays.
  return TRY(sqlite::run(
             conn.conn(),
             "UPDATE booking_link SET revoked_at = ?1 WHERE id = ?2 AND created_by = ?3 AND "
             "revoked_at IS NULL",
             at, id, creator)) > 0;
}

Status insert_booking(PooledConn& conn, std::string_view link_id, int64_t start_at,
                      int64_t end_at, std::string_view name, std::optional<std::string_view> email,
                      std::optional<std::string_view> note, std::string_view task_id,
                      int64_t created_at, const RandomFill& random) {
  std::string_view trimmed_name = domain::trim_white_space(name);
  std::optional<std::string_view> trimmed_email;
  if (email) trimmed_email = domain::trim_white_space(*email);
  return insert_with_redraw([&]() -> Status {
    // The id is drawn inside the call, so each attempt binds a new one; it is not handed back to
    // the caller.
    TRY(sqlite::run(
        conn.conn(),
        "INSERT INTO booking (id, link_id, start_at, end_at, name, email, note, task_id, "
        "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        draw_hex<4>(random), link_id, start_at, end_at, trimmed_name, trimmed_email, note, task_id,
        created_at));
    return {};
  });
}

Result<std::vector<Interval>> busy_intervals(PooledConn& conn, int64_t from, int64_t to) {
  return tasks::busy_spans(conn, from, to);
}

}  // namespace tamrisk::booking
