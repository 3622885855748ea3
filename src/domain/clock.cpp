#include "domain/clock.h"

#include <limits>
#include <memory>
#include <mutex>
#include <utility>

namespace tamrisk::domain {
namespace {

using Clock = std::chrono::system_clock;

// The hook is swapped as a whole shared function, so a reader that copied it
// can call it outside the lock while a test installs the next one.
struct Hook {
  std::mutex mutex;
  std::shared_ptr<const WallClock> clock;
};

Hook& hook() {
  static Hook instance;
  return instance;
}

std::shared_ptr<const WallClock> current_clock() {
  Hook& h = hook();
  std::lock_guard lock(h.mutex);
  return h.clock;
}

WallClock exchange_clock(WallClock next) {
  auto replacement = next ? std::make_shared<const WallClock>(std::move(next)) : nullptr;
  Hook& h = hook();
  std::lock_guard lock(h.mutex);
  std::shared_ptr<const WallClock> old = std::exchange(h.clock, std::move(replacement));
  return old ? *old : WallClock{};
}

}  // namespace

Clock::time_point wall_now() {
  if (auto clock = current_clock()) return (*clock)();
  return Clock::now();
}

int64_t epoch_ms(Clock::time_point t) {
  auto since = t.time_since_epoch();
  if (since < Clock::duration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
}

Clock::time_point time_point_from_ms(int64_t ms) {
  // system_clock counts nanoseconds here, so only ±292 years fit; beyond that
  // the reading is held at the representable ends.
  using std::chrono::milliseconds;
  constexpr int64_t limit = std::chrono::duration_cast<milliseconds>(Clock::duration::max()).count();
  if (ms > limit) ms = limit;
  if (ms < -limit) ms = -limit;
  return Clock::time_point(std::chrono::duration_cast<Clock::duration>(milliseconds(ms)));
}

int64_t now_ms() { return epoch_ms(wall_now()); }

void set_wall_clock(WallClock clock) { exchange_clock(std::move(clock)); }

WallClock fixed_clock(int64_t ms) {
  return [t = time_point_from_ms(ms)] { return t; };
}

ScopedWallClock::ScopedWallClock(WallClock clock) : previous_(exchange_clock(std::move(clock))) {}

ScopedWallClock::~ScopedWallClock() { exchange_clock(std::move(previous_)); }

int64_t add_ms(int64_t instant, int64_t delta) {
  int64_t sum;
  if (!__builtin_add_overflow(instant, delta, &sum)) return sum;
  return delta > 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

int64_t sub_ms(int64_t instant, int64_t delta) {
  int64_t difference;
  if (!__builtin_sub_overflow(instant, delta, &difference)) return difference;
  return delta < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

}  // namespace tamrisk::domain
