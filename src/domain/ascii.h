// ASCII case folding for the words of protocols and formats: schemes, host
// names, header and property names, file extensions, setting words. Only A-Z
// and a-z change, whatever the process's locale, so UTF-8 text passes through
// untouched.
#pragma once

#include <string>
#include <string_view>

namespace tamrisk::domain {

constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_lowered(std::string_view text);
std::string ascii_uppered(std::string_view text);

// Equal once both are folded to lower case.
bool ascii_iequals(std::string_view a, std::string_view b);

}  // namespace tamrisk::domain
