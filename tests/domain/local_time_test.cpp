// The local clock read in every kind of zone: past a zone file's last
// change the offset is answered without asking the C library, and it must
// be the library's own answer, at and around that change, far either side
// and as TZ changes under a running thread.
#include "domain/local_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>
#include <vector>

#include "platform/zone_file.h"
#include "support/local_zone.h"

namespace tamrisk::domain {
namespace {

using testing::LocalZone;

int64_t library_offset_ms(int64_t second) {
  const auto t = static_cast<std::time_t>(second);
  std::tm local{};
  if (localtime_r(&t, &local) == nullptr) return 0;
  return static_cast<int64_t>(local.tm_gmtoff) * 1000;
}

TEST(LocalClock, TheOffsetIsTheCLibrarysInEveryKindOfZone) {
  const char* zones[] = {"Asia/Shanghai", "UTC", "Etc/GMT+8", "Asia/Kolkata", "Europe/Berlin",
                         "America/New_York", "Pacific/Apia", "Africa/Casablanca", "CST-8",
                         ":Asia/Tokyo", "/usr/share/zoneinfo/Asia/Shanghai", "", "No/Such_Zone"};
  for (const char* name : zones) {
    LocalZone zone(name);
    std::vector<int64_t> seconds;
    for (int64_t s = -6'000'000'000; s < 12'000'000'000; s += 86'400 * 9 + 3'607) seconds.push_back(s);
    if (const auto from = platform::steady_from_second(name); from && *from > INT64_MIN)
      for (int64_t d = -3; d <= 3; ++d) seconds.push_back(*from + d);
    for (int64_t s : {int64_t{1} << 40, (int64_t{1} << 40) + 1, int64_t{1} << 50})
      seconds.push_back(s);
    for (int64_t s : seconds)
      ASSERT_EQ(local_offset_ms(s * 1000 + 999), library_offset_ms(s)) << name << " at " << s;
  }
}

TEST(LocalClock, OnlyAZoneThatStopsChangingHasASteadyTail) {
  // Shanghai's last change ends its daylight saving of 1991 (17:00 UTC on 14 September).
  EXPECT_EQ(platform::steady_from_second("Asia/Shanghai"), 684'867'600);
  EXPECT_EQ(platform::steady_from_second(":Asia/Shanghai"), 684'867'600);
  EXPECT_EQ(platform::steady_from_second("UTC"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(platform::steady_from_second("Europe/Berlin"), std::nullopt);
  EXPECT_EQ(platform::steady_from_second("CST-8"), std::nullopt);
  EXPECT_EQ(platform::steady_from_second("No/Such_Zone"), std::nullopt);
}

}  // namespace
}  // namespace tamrisk::domain
