// The live segment at the top of the tray menu: the activity in progress with
// the time left until it ends, or else the next activity with the time until
// it starts. Two texts, a head ("25 分钟后结束", "1 小时 55 分钟后开始") and a
// sub ("▍ 14:00 ·"); both or neither. The clock time is the machine's local
// time. Pure apart from reading the local time zone, except tray_live_segment,
// which asks the task store.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "store/pool.h"

namespace tamrisk::main {

struct LiveSegment {
  std::string head;
  std::string sub;

  bool operator==(const LiveSegment&) const = default;
};

// The two times the segment reads of a task.
struct ActivityTimes {
  std::optional<int64_t> start_at;
  std::optional<int64_t> end_at;
};

// "%H:%M" of the instant in the machine's time zone; "--:--" for an instant
// that is no representable date.
std::string format_clock(int64_t ms);

// (target − now) in minutes, rounded half away from zero, never negative.
int64_t minutes_until(int64_t target_ms, int64_t now_ms);

// "N 分钟" or "H 小时 M 分钟" followed directly by the suffix.
std::string live_head(int64_t minutes, std::string_view suffix);

using ClockText = std::function<std::string(int64_t ms)>;

// The segment for the activity in progress (start ≤ now < end, timed) and the
// next timed activity, as the task store found them; none when both are
// absent.
std::optional<LiveSegment> live_segment_at(int64_t now_ms, const std::optional<ActivityTimes>& current,
                                           const std::optional<ActivityTimes>& next,
                                           const ClockText& clock = format_clock);

// The segment at the store clock's now, from the task store's activity in
// progress and next activity on a read connection. Never fails: a store that
// cannot lend a connection or answer gives no segment.
std::optional<LiveSegment> tray_live_segment(const pool::Store& store);

}  // namespace tamrisk::main
