// Request paths for the patterns of the route table, for tests that walk the
// whole table over a socket: every capture is filled with a value of the
// right form that names nothing stored.
#pragma once

#include <string>
#include <string_view>

namespace tamrisk::testing {

// An id of the stored form that no test store holds.
inline constexpr const char* kSomeId = "019b0000-0000-7000-8000-00000000dead";

// The route's pattern with a value in every capture: "accept" for the answer
// to an invitation ({act}), kSomeId for everything else.
inline std::string concrete(std::string_view pattern) {
  std::string out;
  for (size_t at = 0; at < pattern.size();) {
    if (pattern[at] == '{') {
      size_t end = pattern.find('}', at);
      out += pattern.substr(at, end - at) == "{act" ? "accept" : kSomeId;
      at = end + 1;
    } else {
      out += pattern[at++];
    }
  }
  return out;
}

}  // namespace tamrisk::testing
