// Pins the machine's time zone (the TZ variable) for as long as it lives and
// puts back what was there before, so local-time texts are fixed in tests.
// Take POSIX zone texts ("CST-8"), which need no zone database.
#pragma once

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

}  // namespace tamrisk::testing
