// Row identifiers: version-7 UUIDs (RFC 9562 layout) in hyphenated lower-case
// text, 36 characters. The first 48 bits are the creation time in ms, then a
// 42-bit counter split around the version and variant bits, then 32 random
// bits. Within one process every new id sorts strictly after the one before,
// also when many are made in one millisecond or the clock steps back; across
// processes ids sort by time to the millisecond. new_id is thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "domain/clock.h"

namespace tamrisk::domain {

// Reads the system clock.
std::string new_id();
// Reads `clock`; the order within the process holds across clocks too.
std::string new_id(const Clock& clock);

// The generator's state and its one step, apart so the rules can be checked
// without waiting for a clock or 2^42 calls.
struct IdState {
  int64_t last_ms = 0;
  uint64_t counter = 0;  // 42 bits
};

inline constexpr uint64_t kIdCounterBits = 42;

// Moves the state to the next id made at clock reading `now_ms`.
// `fresh_counter` supplies 41 random bits for a reseed (the counter's top bit
// starts at 0 so there is room to count up).
IdState advance_id_state(IdState state, int64_t now_ms, uint64_t fresh_counter);

// The text of the id with this state and these 32 random bits.
std::string format_id(const IdState& state, uint32_t random_tail);

}  // namespace tamrisk::domain
