/*
 * Reads time from the system clock or from a shared atomic count of milliseconds, and adds and
 * subtracts instants with saturation. A ManualClock writes the atomic that the Clock values it
 * handed out read; kFollowSystem stored there sends them back to the system clock.
 */
#include "domain/clock.h"

#include <limits>

namespace tamrisk::domain {
namespace {

using SystemClock = std::chrono::system_clock;

// What a ManualClock holds while it follows the system clock.
constexpr int64_t kFollowSystem = std::numeric_limits<int64_t>::min();

}  // namespace

Clock Clock::fixed(int64_t ms) { return Clock(std::make_shared<const std::atomic<int64_t>>(ms)); }

SystemClock::time_point Clock::now() const {
  if (reading_) {
    // Loaded once, so the value tested is the value used even if another thread sets the clock in
    // between.
    const int64_t ms = reading_->load(std::memory_order_relaxed);
    if (ms != kFollowSystem) return time_point_from_ms(ms);
  }
  return SystemClock::now();
}

int64_t Clock::now_ms() const {
  if (reading_) {
    const int64_t ms = reading_->load(std::memory_order_relaxed);
    // Clamped here but not in now(): a reading of -5 gives 0, while now() keeps the instant before
    // 1970.
    if (ms != kFollowSystem) return ms < 0 ? 0 : ms;
  }
  return epoch_ms(SystemClock::now());
}

ManualClock::ManualClock() : reading_(std::make_shared<std::atomic<int64_t>>(kFollowSystem)) {}

ManualClock::ManualClock(int64_t ms) : reading_(std::make_shared<std::atomic<int64_t>>(ms)) {}

void ManualClock::set(int64_t ms) { reading_->store(ms, std::memory_order_relaxed); }

void ManualClock::advance(int64_t delta_ms) {
  int64_t ms = reading_->load(std::memory_order_relaxed);
  // Advancing a following clock starts from the present system time and leaves it standing at the
  // result.
  if (ms == kFollowSystem) ms = epoch_ms(SystemClock::now());
  set(add_ms(ms, delta_ms));
}

void ManualClock::follow_system() { set(kFollowSystem); }

int64_t epoch_ms(SystemClock::time_point t) {
  auto since = t.time_since_epoch();
  if (since < SystemClock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

SystemClock::time_point time_point_from_ms(int64_t ms) {
  // system_clock counts nanoseconds here, so only ±292 years fit; beyond that
  // the reading is held at the representable ends.
  using std::chrono::milliseconds;
  // Rounded down to whole milliseconds, so converting it back to the clock's finer unit cannot
  // overflow.
  constexpr int64_t limit = std::chrono::duration_cast<milliseconds>(SystemClock::duration::max()).count();
  if (ms > limit) ms = limit;
  if (ms < -limit) ms = -limit;
  return SystemClock::time_point(std::chrono::duration_cast<SystemClock::duration>(milliseconds(ms)));
}

int64_t add_ms(int64_t instant, int64_t delta) {
  int64_t sum;
  if (!__builtin_add_overflow(instant, delta, &sum)) return sum;
  // A sum overflows only in the direction of delta's sign, so the maximum plus 1 stays at the
  // maximum.
  return delta > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t sub_ms(int64_t instant, int64_t delta) {
  int64_t difference;
  if (!__builtin_sub_overflow(instant, delta, &difference)) return difference;
  // The ends swap for subtraction: taking away a negative delta moves forward, so 0 minus the
  // smallest value gives the maximum.
  return delta < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace tamrisk::domain
