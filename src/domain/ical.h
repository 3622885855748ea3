// The one writer of every iCalendar feed (RFC 5545): the calendar export and
// the shared-link feeds both map their visible tasks with ics_event_from_item
// and hand the list to build_ics_feed. Output is always UTC, all-day dates
// included (the server's local offset plays no part), every line ends with
// CR LF, and long content lines are folded at character boundaries. Pure
// functions without state; safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/task.h"

namespace tamrisk::domain {

struct IcsEvent {
  std::string uid;  // the task id followed by "@tamrisk"
  int64_t start = 0;
  std::optional<int64_t> end;
  bool all_day = false;
  std::string summary;
  std::string description;

  bool operator==(const IcsEvent&) const = default;
};

// No event for a task without a start.
std::optional<IcsEvent> ics_event_from_item(const Task& task);

// The whole feed, events in the given order.
std::string build_ics_feed(const std::vector<IcsEvent>& events, std::string_view calendar_name);

// TEXT escaping: \ ; , become \\ \; \, ; LF becomes \n ; CR is dropped.
std::string ics_escape_text(std::string_view value);

// Cuts a content line longer than 75 octets into pieces of at most 75 (first)
// and 74 (later) octets, never inside a character, joined by CR LF and a space.
std::string ics_fold_line(std::string_view line);

// The UTC date as YYYYMMDD, and YYYYMMDDTHHMMSSZ; instants before 1970 give
// the earlier date (floor division), milliseconds are dropped.
std::string ics_date(int64_t instant);
std::string ics_datetime(int64_t instant);

}  // namespace tamrisk::domain
