/*
 * Tries the TZ variable, the link at /etc/localtime and the text in /etc/timezone in that order,
 * and returns the first text that has the form of a zone name. A non-empty TZ ends the search even
 * when it holds no name. The two helpers only look at text, so a well-formed name is returned
 * without a check that such a zone exists.
 */
#include "platform/local_zone.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string_view>

namespace tamrisk::platform {
namespace {

namespace fs = std::filesystem;

// A zone name is letters, digits and "/_+-", with a letter first
// ("America/Argentina/Buenos_Aires", "Etc/GMT+8"); "CST-8,M3.2.0" is a rule.
bool is_zone_name(std::string_view name) {
  if (name.empty() || !((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return false;
  for (char c : name) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '/' || c == '_' || c == '+' || c == '-';
    if (!plain) return false;
  }
  // A single word passes only as UTC or GMT, so "CST" gives no name.
  return name.find('/') != std::string_view::npos || name == "UTC" || name == "GMT";
}

// The part of a zone file's path after ".../zoneinfo/".
std::string after_zoneinfo(const std::string& path) {
  constexpr std::string_view kMark = "zoneinfo/";
  const size_t at = path.rfind(kMark);
  return at == std::string::npos ? std::string() : path.substr(at + kMark.size());
}

}  // namespace

std::string local_zone_name() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string name = tz[0] == ':' ? tz + 1 : tz;
    // ":/usr/share/zoneinfo/Europe/Berlin" ends as "Europe/Berlin" here.
    if (!name.empty() && name[0] == '/') name = after_zoneinfo(name);
    return is_zone_name(name) ? name : std::string();
  }
  std::error_code ec;
  const fs::path link = fs::read_symlink("/etc/localtime", ec);
  if (!ec) {
    if (std::string name = after_zoneinfo(link.string()); is_zone_name(name)) return name;
  }
  std::ifstream file("/etc/timezone");
  std::string name;
  if (file >> name && is_zone_name(name)) return name;
  return {};
}

}  // namespace tamrisk::platform
