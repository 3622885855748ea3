#include "platform/zone_file.h"

#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include "platform/fs.h"

namespace tamrisk::platform {
namespace {

// Zone files are a few kilobytes; a larger one is not read.
constexpr uint64_t kMostOctets = 1 << 20;
constexpr size_t kHeaderOctets = 44;

// The path the C library reads the zone of `tz` from.
std::string zone_path(const char* tz) {
  if (tz == nullptr) return "/etc/localtime";
  std::string_view name = tz;
  if (!name.empty() && name[0] == ':') name.remove_prefix(1);
  if (name.empty()) return {};
  if (name[0] == '/') return std::string(name);
  const char* dir = std::getenv("TZDIR");
  return std::string(dir && *dir ? dir : "/usr/share/zoneinfo") + "/" + std::string(name);
}

uint32_t be32(std::string_view at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return v;
}

int64_t be64(std::string_view at) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<unsigned char>(at[i]);
  return static_cast<int64_t>(v);
}

// A header's counts, in the file's order.
struct Counts {
  uint64_t isut, isstd, leap, time, type, chars;
};

std::optional<Counts> header_at(std::string_view file, size_t at) {
  if (file.size() < at + kHeaderOctets || file.substr(at, 4) != "TZif") return std::nullopt;
  const std::string_view h = file.substr(at + 20);
  return Counts{be32(h), be32(h.substr(4)), be32(h.substr(8)), be32(h.substr(12)), be32(h.substr(16)),
                be32(h.substr(20))};
}

}  // namespace

std::optional<int64_t> steady_from_second(const char* tz) {
  const std::string path = zone_path(tz);
  if (path.empty()) return std::nullopt;
  const auto read = fs::read_file_limited(path, kMostOctets);
  if (!read) return std::nullopt;
  const std::string& file = *read;

  // The 32-bit block first, then (version 2 on) the 64-bit one and the rule.
  const auto first = header_at(file, 0);
  if (!first || file[4] < '2') return std::nullopt;
  const size_t second_at = kHeaderOctets + first->time * 5 + first->type * 6 + first->chars +
                           first->leap * 8 + first->isstd + first->isut;
  const auto counts = header_at(file, second_at);
  if (!counts || counts->leap != 0) return std::nullopt;
  const size_t times_at = second_at + kHeaderOctets;
  const size_t rule_at = times_at + counts->time * 9 + counts->type * 6 + counts->chars +
                         counts->isstd + counts->isut;
  if (file.size() < rule_at + 2 || file[rule_at] != '\n') return std::nullopt;
  const size_t rule_end = file.find('\n', rule_at + 1);
  if (rule_end == std::string::npos) return std::nullopt;
  // A rule with daylight saving names its changes after a comma.
  if (std::string_view(file).substr(rule_at + 1, rule_end - rule_at - 1).find(',') !=
      std::string_view::npos)
    return std::nullopt;
  if (counts->time == 0) return std::numeric_limits<int64_t>::min();
  return be64(std::string_view(file).substr(times_at + (counts->time - 1) * 8));
}

}  // namespace tamrisk::platform
