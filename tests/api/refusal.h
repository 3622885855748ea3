// Test helper: what a decoder makes of a text, as one comparable string.
#pragma once

#include <string>
#include <string_view>

#include "json/record.h"

namespace tamrisk::testing {

// "<decoded>" for a text that reads, else "path: message" without the
// position (the message alone for the top-level record).
template <class T>
std::string refusal(std::string_view text) {
  auto r = json::decode<T>(text);
  if (r) return "<decoded>";
  const json::ReadError& e = r.error();
  return e.path.empty() ? e.message : e.path + ": " + e.message;
}

template <class T>
T decoded(std::string_view text) {
  auto r = json::decode<T>(text);
  if (!r) {
    ADD_FAILURE() << text << " was refused: " << r.error().text();
    return T{};
  }
  return std::move(*r);
}

}  // namespace tamrisk::testing
