// Busy spans and the free-slot search shared by the booking page, the agent
// availability query and the agent's meeting booking. Instants are signed ms
// since the epoch; a span is half-open [start, end) and counts only when
// start < end. Both operations are pure and take over the list they are given.
#pragma once

#include <cstdint>
#include <vector>

namespace tamrisk::domain {

struct Interval {
  int64_t start;
  int64_t end;

  bool operator==(const Interval&) const = default;
};

// The union of the valid spans: sorted, disjoint, and not touching ([1,5) and
// [5,9) become [1,9); [1,5) and [6,9) stay apart).
std::vector<Interval> merge_intervals(std::vector<Interval> spans);

// The whole gaps of at least `min_len` inside [from, to) that no busy span
// covers, ascending. A gap is never cut into pieces. A `min_len` below one
// millisecond is read as one, so no empty slot is ever answered.
std::vector<Interval> free_slots(std::vector<Interval> busy, int64_t from, int64_t to,
                                 int64_t min_len);

}  // namespace tamrisk::domain
