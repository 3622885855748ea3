// booking: public booking links and the bookings made through them, and the
// busy spans of the calendar from which the booking page finds free slots.
//
// Link ids and booking ids are 4 random bytes (8 hex digits), link tokens 12
// (24 digits); a random id that clashes with an existing row is drawn again,
// up to kRedraws times. The random source is a parameter so tests can force a
// clash; production callers leave the default (the OS random source). Request
// values are checked by the routes; the store takes them as given.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/booking.h"
#include "domain/interval.h"
#include "store/pool.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::booking {

using domain::Booking;
using domain::BookingLink;
using domain::Interval;
using pool::PooledConn;
using store::Result;
using store::Status;

using RandomFill = std::function<void(std::span<uint8_t>)>;
// The operating system's random source.
void os_random(std::span<uint8_t> out);

inline constexpr int kRedraws = 3;

inline constexpr std::string_view kLinkColumns =
    "id, token, title, duration_min, days_ahead, created_by, created_at, revoked_at";

Result<BookingLink> read_link_row(const sqlite::Statement& row);

// The title is stored trimmed; the link starts live.
Result<BookingLink> create_link(PooledConn& conn, std::string_view title, int64_t duration_min,
                                int64_t days_ahead, std::string_view creator, int64_t created_at,
                                const RandomFill& random = os_random);
// Revoked links too (revoked_at set): the public routes refuse those.
Result<std::optional<BookingLink>> link_by_token(PooledConn& conn, std::string_view token);
// Newest first, revoked links included.
Result<std::vector<BookingLink>> links_of(PooledConn& conn, std::string_view creator);
// True when the creator's live link was revoked now; the first revocation stays.
Result<bool> revoke_link(PooledConn& conn, std::string_view id, std::string_view creator,
                         int64_t at);
// Name and e-mail stored trimmed, the note as given.
Status insert_booking(PooledConn& conn, std::string_view link_id, int64_t start_at,
                      int64_t end_at, std::string_view name, std::optional<std::string_view> email,
                      std::optional<std::string_view> note, std::string_view task_id,
                      int64_t created_at, const RandomFill& random = os_random);
// Live tasks with both times overlapping [from, to), each occurrence of a
// repeating task as a span of its own (tasks::busy_spans), unordered.
Result<std::vector<Interval>> busy_intervals(PooledConn& conn, int64_t from, int64_t to);

}  // namespace tamrisk::booking
