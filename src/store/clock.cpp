/*
 * Answers the system clock's instant and the TAMRISK_TZ offset, keeping neither between calls.
 */
#include "store/clock.h"

#include <optional>
#include <string>
#include <string_view>

#include "domain/clock.h"
#include "domain/local_offset.h"
#include "platform/environment.h"

namespace tamrisk::store {

int64_t now_ms() { return domain::Clock::system().now_ms(); }

int32_t tz_offset_minutes() {
  const std::optional<std::string> value = platform::process_env("TAMRISK_TZ");
  // The view points into value, which must outlive the parse.
  return domain::parse_offset_minutes(value ? std::optional<std::string_view>(*value) : std::nullopt);
}

}  // namespace tamrisk::store
