// Pins the machine's time zone (the TZ variable) for as long as it lives and
// puts back what was there before, so local-time texts are fixed in tests.
// Take POSIX zone texts ("CST-8"), which need no zone database.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

namespace tamrisk::testing {

class LocalZone {
 public:
  explicit LocalZone(const char* zone) {
    const char* old = std::getenv("TZ");
    if (old) previous_ = old;
    had_ = old != nullptr;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~LocalZone() {
    if (had_)
      ::setenv("TZ", previous_.c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  std::string previous_;
  bool had_ = false;
};

// The instant in milliseconds that the local clock shows at the given time
// (mktime's answer, for times that occur once).
inline int64_t local_instant(int y, int m, int d, int h = 0, int min = 0) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = m - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = min;
  tm.tm_isdst = -1;
  return static_cast<int64_t>(std::mktime(&tm)) * 1000;
}

}  // namespace tamrisk::testing
