/*
 * Makes row ids by stepping one process-wide state and writing it as text. new_id reads the clock,
 * draws a seed, steps the state under a mutex and formats its own copy after the lock is released.
 * Ids sort in order because the state only moves up, and its time, then its counter, lead the
 * text.
 */
#include "domain/ids.h"

#include <array>
#include <mutex>

#include "domain/clock.h"
#include "domain/tokens.h"

namespace tamrisk::domain {
namespace {

constexpr uint64_t kCounterLimit = uint64_t{1} << kIdCounterBits;
// A seed keeps 41 bits, so at least 2^41 steps fit before the counter reaches its limit.
constexpr uint64_t kSeedMask = (uint64_t{1} << (kIdCounterBits - 1)) - 1;
// The time field holds 48 bits; a clock beyond year 10889 is held there.
constexpr int64_t kMaxIdMs = (int64_t{1} << 48) - 1;

struct Generator {
  std::mutex mutex;
  IdState state;
};

Generator& generator() {
  static Generator instance;
  return instance;
}

int64_t id_clock_ms(const Clock& clock) {
  int64_t t = clock.now_ms();  // already 0 before 1970
  return t > kMaxIdMs ? kMaxIdMs : t;
}

}  // namespace

IdState advance_id_state(IdState state, int64_t now_ms, uint64_t fresh_counter) {
  if (now_ms > state.last_ms) {
    return {now_ms, fresh_counter & kSeedMask};
  }
  // Same millisecond or the clock went back: keep the time, count up.
  ++state.counter;
  // format_id would drop a 43rd bit and the id would sort before its predecessor, so the next
  // millisecond is borrowed. Later calls count on from there until the clock passes it.
  if (state.counter >= kCounterLimit) {
    ++state.last_ms;
    state.counter = fresh_counter & kSeedMask;
  }
  return state;
}

std::string format_id(const IdState& state, uint32_t random_tail) {
  const uint64_t ms = static_cast<uint64_t>(state.last_ms) & 0xffff'ffff'ffffULL;
  const uint64_t c = state.counter;
  std::array<uint8_t, 16> b{};
  for (int i = 0; i < 6; ++i) b[i] = static_cast<uint8_t>(ms >> (40 - 8 * i));
  // The counter goes out high bits first, 4 + 8 + 6 + 24; the version and variant bits between are
  // constant, so text order follows it.
  b[6] = static_cast<uint8_t>(0x70 | ((c >> 38) & 0x0f));
  b[7] = static_cast<uint8_t>(c >> 30);
  b[8] = static_cast<uint8_t>(0x80 | ((c >> 24) & 0x3f));
  b[9] = static_cast<uint8_t>(c >> 16);
  b[10] = static_cast<uint8_t>(c >> 8);
  b[11] = static_cast<uint8_t>(c);
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<uint8_t>(random_tail >> (24 - 8 * i));

  const std::string hex = to_hex(b);
  std::string text;
  text.reserve(36);
  text.append(hex, 0, 8).push_back('-');
  text.append(hex, 8, 4).push_back('-');
  text.append(hex, 12, 4).push_back('-');
  text.append(hex, 16, 4).push_back('-');
  text.append(hex, 20, 12);
  return text;
}

std::string new_id() { return new_id(Clock::system()); }

std::string new_id(const Clock& clock) {
  const int64_t t = id_clock_ms(clock);
  // Drawn before taking the lock so the critical section is only the step.
  const uint64_t seed = random_u64();
  IdState state;
  {
    Generator& g = generator();
    std::lock_guard lock(g.mutex);
    g.state = advance_id_state(g.state, t, seed);
    state = g.state;
  }
  return format_id(state, static_cast<uint32_t>(random_u64()));
}

}  // namespace tamrisk::domain
