// The wall clock of the whole process, and instant arithmetic that cannot
// overflow. An instant is a signed count of milliseconds since
// 1970-01-01T00:00:00Z with the sub-millisecond part dropped.
//
// Every reading of "now" (stored instants, identifiers, expiries) goes through
// one hook, which is the system clock unless a test has set another. Setting
// the hook is meant for tests and start-up; readers on other threads see either
// the old or the new clock, never a torn one.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace tamrisk::domain {

using WallClock = std::function<std::chrono::system_clock::time_point()>;

// The current reading of the hooked clock.
std::chrono::system_clock::time_point wall_now();

// Milliseconds since the epoch of the hooked clock; 0 while it stands before
// 1970 (no caller has a use for a negative "now").
int64_t now_ms();

// Whole milliseconds since the epoch, rounded down; 0 before the epoch.
int64_t epoch_ms(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point time_point_from_ms(int64_t ms);

// Replaces the hook; an empty function restores the system clock.
void set_wall_clock(WallClock clock);

// A clock that always answers the same instant.
WallClock fixed_clock(int64_t ms);

// Sets the hook for the life of the object and restores the previous one.
class ScopedWallClock {
 public:
  explicit ScopedWallClock(WallClock clock);
  explicit ScopedWallClock(int64_t fixed_ms) : ScopedWallClock(fixed_clock(fixed_ms)) {}
  ~ScopedWallClock();
  ScopedWallClock(const ScopedWallClock&) = delete;
  ScopedWallClock& operator=(const ScopedWallClock&) = delete;

 private:
  WallClock previous_;
};

// instant + delta, held at the ends of the 64-bit range instead of wrapping.
// Input reaches these sums (a start plus a duration, an expiry, an offset), so
// a huge value must give a far instant, not one in the distant past.
int64_t add_ms(int64_t instant, int64_t delta);
int64_t sub_ms(int64_t instant, int64_t delta);

inline constexpr int64_t kMinuteMs = 60'000;
inline constexpr int64_t kHourMs = 3'600'000;
inline constexpr int64_t kDayMs = 86'400'000;

}  // namespace tamrisk::domain
