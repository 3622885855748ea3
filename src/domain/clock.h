// Clocks, and instant arithmetic that cannot overflow. An instant is a signed
// count of milliseconds since 1970-01-01T00:00:00Z with the sub-millisecond
// part dropped.
//
// There is no process-wide clock. Whoever reads "now" is handed a Clock: the
// store handle is opened with one (the system clock unless the opener passes
// another) and every connection borrowed from it answers that clock, so store
// operations, the handlers (through the AppState's store) and the services
// read the one their store was opened with. Code outside the store takes a
// Clock, or the instant itself, as a parameter.
//
// A Clock is a small value: copying one shares what it reads, and reading it
// takes no lock and allocates nothing, from any number of threads. It is the
// system clock, a fixed instant, or the reading of a ManualClock, which a test
// sets and moves while the code under test reads it.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

namespace tamrisk::domain {

class Clock {
 public:
  // The system clock.
  Clock() = default;
  static Clock system() { return Clock(); }
  // Always answers `ms`.
  static Clock fixed(int64_t ms);

  // Milliseconds since the epoch; 0 while the clock stands before 1970 (no
  // caller has a use for a negative "now").
  int64_t now_ms() const;
  std::chrono::system_clock::time_point now() const;

 private:
  friend class ManualClock;
  explicit Clock(std::shared_ptr<const std::atomic<int64_t>> reading) : reading_(std::move(reading)) {}
  // Null for the system clock.
  std::shared_ptr<const std::atomic<int64_t>> reading_;
};

// A clock moved by hand, for tests: the Clock values it hands out follow
// every set and advance, on any thread. Until the first set (and after
// follow_system) they read the system clock.
class ManualClock {
 public:
  ManualClock();
  explicit ManualClock(int64_t ms);

  Clock clock() const { return Clock(reading_); }
  operator Clock() const { return clock(); }
  int64_t now_ms() const { return clock().now_ms(); }

  void set(int64_t ms);
  void advance(int64_t delta_ms);
  void follow_system();

 private:
  std::shared_ptr<std::atomic<int64_t>> reading_;
};

// Whole milliseconds since the epoch, rounded down; 0 before the epoch.
int64_t epoch_ms(std::chrono::system_clock::time_point t);
std::chrono::system_clock::time_point time_point_from_ms(int64_t ms);

// instant + delta, held at the ends of the 64-bit range instead of wrapping.
// Input reaches these sums (a start plus a duration, an expiry, an offset), so
// a huge value must give a far instant, not one in the distant past.
int64_t add_ms(int64_t instant, int64_t delta);
int64_t sub_ms(int64_t instant, int64_t delta);

inline constexpr int64_t kMinuteMs = 60'000;
inline constexpr int64_t kHourMs = 3'600'000;
inline constexpr int64_t kDayMs = 86'400'000;

}  // namespace tamrisk::domain
