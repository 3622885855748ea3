// The name of the computer's time zone ("Europe/Berlin"), as calendar
// programs know it: the TZ variable when it names a zone, else the zone the
// system's /etc/localtime links to, else /etc/timezone. Empty when none of
// them names one (a TZ rule such as "CST-8", or no zone set at all).
#pragma once

#include <string>

namespace tamrisk::platform {

std::string local_zone_name();

}  // namespace tamrisk::platform
