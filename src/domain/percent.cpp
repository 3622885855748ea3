/*
 * Decodes text in one left-to-right pass, copying unchanged whatever is neither an escape nor a
 * plus sign to convert.
 */
#include "domain/percent.h"

#include "domain/hex.h"

namespace tamrisk::domain {

std::string percent_decode(std::string_view in, PlusSign plus) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+' && plus == PlusSign::Space) {
      out += ' ';
    } else if (c == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
               hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      // Steps past both digits so output is never decoded again: "%2541" gives "%41", not "A".
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tamrisk::domain
