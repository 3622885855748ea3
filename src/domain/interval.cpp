#include "domain/interval.h"

#include <algorithm>

namespace tamrisk::domain {
namespace {

// b − a ≥ len without overflow: the window and the spans come from requests,
// and a gap between far-apart instants does not fit in 64 bits.
bool gap_at_least(int64_t a, int64_t b, int64_t len) {
  return static_cast<__int128>(b) - a >= len;
}

}  // namespace

std::vector<Interval> merge_intervals(std::vector<Interval> spans) {
  std::erase_if(spans, [](const Interval& s) { return s.end <= s.start; });
  if (spans.size() > 1) {
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Interval& a, const Interval& b) { return a.start < b.start; });
  }
  // Merged in place: `kept` is the end of the output prefix.
  size_t kept = 0;
  for (const Interval& span : spans) {
    if (kept == 0 || spans[kept - 1].end < span.start) {
      spans[kept++] = span;
    } else {
      spans[kept - 1].end = std::max(spans[kept - 1].end, span.end);
    }
  }
  spans.resize(kept);
  return spans;
}

std::vector<Interval> free_slots(std::vector<Interval> busy, int64_t from, int64_t to,
                                 int64_t min_len) {
  std::vector<Interval> slots;
  if (to <= from) return slots;
  if (min_len < 1) min_len = 1;
  const std::vector<Interval> merged = merge_intervals(std::move(busy));
  // At most one slot before each span and one after the last: a single
  // allocation instead of a dozen regrowths over a long busy list.
  slots.reserve(merged.size() + 1);
  int64_t cursor = from;
  for (const Interval& span : merged) {
    if (span.end <= cursor) continue;
    if (span.start >= to) break;
    if (span.start > cursor && gap_at_least(cursor, span.start, min_len)) {
      slots.push_back({cursor, span.start});
    }
    cursor = span.end;
    if (cursor >= to) break;
  }
  if (cursor < to && gap_at_least(cursor, to, min_len)) slots.push_back({cursor, to});
  return slots;
}

}  // namespace tamrisk::domain
