/*
 * Turns the store's current and next activity into the two texts. tray_live_segment reads the
 * clock, borrows a read connection and passes plain times to live_segment_at, which prefers the
 * activity in progress and builds the texts with minutes_until, live_head and the clock function
 * it is given.
 */
#include "desktop/live_segment.h"

#include <cmath>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "store/clock.h"
#include "store/pool.h"
#include "store/tasks.h"

namespace tamrisk::main {

// -1 ms divides to 0 and the correction makes it second -1, which in UTC reads 23:59 and not
// 00:00.
std::string format_clock(int64_t ms) {
  // Floor division, so an instant just before a minute boundary stays in it.
  const int64_t seconds = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  const auto t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return "--:--";
  // The calendar range the rest of the program can show (±262,143 years).
  const int64_t year = int64_t{local.tm_year} + 1900;
  if (year < -262'143 || year > 262'142) return "--:--";
  return fmt::format("{:02}:{:02}", local.tm_hour, local.tm_min);
}

// 89,999 ms ahead gives 1 and 90,000 ms gives 2; below 30,000 ms, or in the past, the result is 0.
int64_t minutes_until(int64_t target_ms, int64_t now_ms) {
  // In floating point: the difference of two far instants does not fit 64 bits.
  const double minutes = std::round((static_cast<double>(target_ms) - static_cast<double>(now_ms)) / 60000.0);
  if (!(minutes > 0)) return 0;
  if (minutes >= 9.2233720368547758e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(minutes);
}

std::string live_head(int64_t minutes, std::string_view suffix) {
  // The hour form starts at exactly 60, as "1 小时 0 分钟".
  if (minutes < 60) return fmt::format("{} 分钟{}", minutes, suffix);
  return fmt::format("{} 小时 {} 分钟{}", minutes / 60, minutes % 60, suffix);
}

std::optional<LiveSegment> live_segment_at(int64_t now_ms, const std::optional<ActivityTimes>& current,
                                           const std::optional<ActivityTimes>& next,
                                           const ClockText& clock) {
  int64_t minutes;
  int64_t clock_time;
  std::string_view suffix;
  if (current) {
    // An activity without an end counts 0 minutes left; a missing start falls back to now.
    minutes = current->end_at ? minutes_until(*current->end_at, now_ms) : 0;
    clock_time = current->start_at.value_or(now_ms);
    suffix = "后结束";
  } else if (next) {
    const int64_t start = next->start_at.value_or(now_ms);
    minutes = minutes_until(start, now_ms);
    clock_time = start;
    suffix = "后开始";
  } else {
    return std::nullopt;
  }
  return LiveSegment{live_head(minutes, suffix), "▍ " + clock(clock_time) + " ·"};
}

std::optional<LiveSegment> tray_live_segment(const pool::Store& store) {
  // One instant serves both the query and the countdown, so the two cannot disagree about what is
  // in progress.
  const int64_t now = store::now_ms(store);
  auto conn = pool::read_conn(store);
  if (!conn) return std::nullopt;
  auto found = tasks::now_and_next(*conn, now);
  if (!found) return std::nullopt;
  const auto times = [](const std::optional<domain::Task>& task) -> std::optional<ActivityTimes> {
    if (!task) return std::nullopt;
    return ActivityTimes{task->start_at, task->end_at};
  };
  return live_segment_at(now, times(found->current), times(found->next));
}

}  // namespace tamrisk::main
