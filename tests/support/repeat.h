// Long inputs for limit tests: a piece of text written out many times.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tamrisk::testing {

// `piece` `times` times over; for multi-byte pieces the length in bytes is
// times * piece.size().
inline std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

}  // namespace tamrisk::testing
