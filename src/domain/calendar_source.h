// CalendarSource: one subscribed iCalendar feed; ImportStats: the counts of
// one refresh of it. last_error holds the last failed fetch (at most 500
// characters) until the next successful import clears it. Plain aggregates,
// JSON key order ("seen", "inserted", "updated", "removed" for the stats).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tamrisk::domain {

struct CalendarSource {
  std::string id;
  std::string name;
  std::string url;
  std::string color;
  bool enabled = true;
  std::optional<int64_t> last_sync_at;
  std::optional<std::string> last_error;

  bool operator==(const CalendarSource&) const = default;
};

// seen always equals inserted + updated.
struct ImportStats {
  int64_t seen = 0;
  int64_t inserted = 0;
  int64_t updated = 0;
  int64_t removed = 0;

  bool operator==(const ImportStats&) const = default;
};

}  // namespace tamrisk::domain
