// BookingLink: a public link through which outsiders book a slot; Booking: one
// booking made through it. Ids are 8 and tokens 24 lower-case hex digits of
// random bytes (not the time-ordered ids of other records). A revoked link
// stays in the table with revoked_at set. Plain aggregates, JSON key order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrisk::domain {

struct BookingLink {
  std::string id;
  std::string token;
  std::string title;
  int64_t duration_min = 0;
  int64_t days_ahead = 0;
  std::string created_by;  // user id
  int64_t created_at = 0;
  std::optional<int64_t> revoked_at;

  bool operator==(const BookingLink&) const = default;
};

struct Booking {
  std::string id;
  std::string link_id;
  int64_t start_at = 0;
  int64_t end_at = 0;
  std::string name;
  std::optional<std::string> email;
  std::optional<std::string> note;
  std::string task_id;
  int64_t created_at = 0;

  bool operator==(const Booking&) const = default;
};

}  // namespace tamrisk::domain
