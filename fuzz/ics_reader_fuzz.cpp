// libFuzzer target over the iCalendar reader and the feed's event reader:
// any text is either read or refused with a message; nesting never runs
// deeper than the reader's limit, and a refused feed says why.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "store/ics_reader.h"

using namespace tamrisk;

namespace {

size_t depth_of(const ics::IcsComponent& component) {
  size_t deepest = 0;
  for (const auto& child : component.children) deepest = std::max(deepest, depth_of(child));
  return deepest + 1;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto calendars = ics::read_calendars(text);
  if (calendars) {
    for (const auto& calendar : *calendars) {
      if (calendar.name != "VCALENDAR") std::abort();
      if (depth_of(calendar) > ics::kMaxDepth) std::abort();
    }
  } else if (calendars.error().empty()) {
    std::abort();
  }
  for (int32_t offset : {0, 480, -720}) {
    auto events = ics::parse_events(text, offset);
    if (!events && events.error().short_text().empty()) std::abort();
  }
  (void)ics::parse_ics_time(text, 480);
  (void)ics::parse_digits(text);
  return 0;
}
