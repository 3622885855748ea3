// Percent-decoding as URLs and form bodies use it. A "%" not followed by two
// hex digits stays as it is; no UTF-8 check is made on the bytes produced.
#pragma once

#include <string>
#include <string_view>

namespace tamrisk::domain {

enum class PlusSign { Kept, Space };

// `plus` says whether "+" stands for a space (form bodies and query strings)
// or for itself (URL parts).
std::string percent_decode(std::string_view in, PlusSign plus);

}  // namespace tamrisk::domain
