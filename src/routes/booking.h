// Booking links: the owner's routes that list, create and revoke them, and
// the two public routes under "/api/book/" through which an outsider holding
// a link's token sees its free times and books one. A booking becomes a
// shared task created in the name of the link's owner, plus a booking row;
// both are written in one transaction on the write connection, after the free
// slots were recomputed on that same connection, so two bookings of one slot
// are served one after the other and the second is refused.
//
// Free slots are reckoned in the operating system's time zone with its
// daylight-saving rules (read through localtime_r; the caller of a changed TZ
// calls tzset), stepping dates as civil days. The public routes are counted
// per token in the process-wide minute limiter before the store is touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <vector>

#include "domain/booking.h"
#include "domain/interval.h"
#include "server/app_state.h"
#include "server/http.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::booking_api {

inline constexpr size_t kMaxSlots = 200;
inline constexpr int64_t kSlotStepMs = 30 * 60'000;
inline constexpr int64_t kMinLeadMs = 30 * 60'000;
inline constexpr int kDayStartHour = 9;
inline constexpr int kDayEndHour = 18;

// Bookings a minute per token, and reads of the free times a minute per token
// (a count of its own).
inline constexpr uint32_t kBookingsPerMinute = 20;
inline constexpr uint32_t kBookInfoReadsPerMinute = 120;
// Real tokens are 24 digits; the booking page accepts up to 64. Anything
// longer is refused before it becomes a limiter key.
inline constexpr size_t kMaxTokenLength = 64;
inline constexpr size_t kMaxEmailChars = 254;
inline constexpr size_t kMaxNoteChars = 2000;

// The instant at which the local wall clock shows hour:00:00 on `date`: the
// earlier one when that wall time occurs twice, and the wall time read as UTC
// when it does not occur at all.
int64_t local_day_hour_ms(std::chrono::year_month_day date, int hour);
// The local calendar date of an instant.
std::chrono::year_month_day local_date(int64_t instant);

// The free slots of the link in time order, at most kMaxSlots; reads the
// current instant itself.
store::Result<std::vector<domain::Interval>> open_slots(pool::PooledConn& conn,
                                                        const domain::BookingLink& link);

server::Response list_links(const server::AppState& state, server::Request& request);
server::Response create_link(const server::AppState& state, server::Request& request);
server::Response revoke_link(const server::AppState& state, server::Request& request);
server::Response book_info(const server::AppState& state, server::Request& request);
server::Response book(const server::AppState& state, server::Request& request);

}  // namespace tamrisk::booking_api
