// The header lines of a message a test read off the wire (an answer of our
// server, a request a fake service logged), in the order they came, with the
// lookups tests ask of them. Names are compared without case, as HTTP does.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "server/http.h"

namespace tamrisk::testing {

struct HeaderLines {
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of the header, or "".
  std::string header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (server::iequals(n, name)) return v;
    return {};
  }
  bool has_header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (server::iequals(n, name)) return true;
    return false;
  }
  size_t count_header(std::string_view name) const {
    size_t n = 0;
    for (const auto& [k, v] : headers) n += server::iequals(k, name);
    return n;
  }
};

}  // namespace tamrisk::testing
