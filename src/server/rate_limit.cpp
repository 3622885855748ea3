/*
 * Counts hits per key under a lock; agent reads go through the same process-wide counter as the
 * general limiter, agent writes through a separate one.
 */
#include "server/rate_limit.h"

#include "domain/clock.h"

namespace tamrisk::server {

bool MinuteCounter::hit(std::string_view key, uint32_t limit, int64_t now) {
  const int64_t minute = now / 60'000;
  std::lock_guard lock(mutex_);
  if (minute != swept_minute_) {
    // Runs on any change of minute, so a clock set back also drops the entries of the later
    // minute.
    std::erase_if(entries_, [minute](const auto& e) { return e.second.minute != minute; });
    swept_minute_ = minute;
  }
  auto it = entries_.find(std::string(key));
  // Starts at 0 because the hit is added below: with limit 1 the first call gives 1 and passes,
  // the second gives 2 and is refused.
  if (it == entries_.end()) it = entries_.emplace(std::string(key), Entry{minute, 0}).first;
  Entry& entry = it->second;
  if (entry.minute == minute) {
    // Stops at the maximum, since wrapping to 0 would let the key through again.
    if (entry.count < UINT32_MAX) ++entry.count;
  } else {
    entry.minute = minute;
    entry.count = 1;
  }
  return entry.count <= limit;
}

size_t MinuteCounter::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tamrisk::server

namespace tamrisk::routes {

bool rate_limit_hit(std::string_view key, uint32_t limit, const domain::Clock& clock) {
  static server::MinuteCounter general;
  return general.hit(key, limit, clock.now_ms());
}

}  // namespace tamrisk::routes

namespace tamrisk::agent_api {

bool read_rate_ok(std::string_view token_id, const domain::Clock& clock) {
  return routes::rate_limit_hit("agent-read:" + std::string(token_id), server::kAgentReadsPerMinute, clock);
}

bool write_rate_ok(std::string_view token_id, const domain::Clock& clock) {
  static server::MinuteCounter writes;
  return writes.hit(token_id, server::kAgentWritesPerMinute, clock.now_ms());
}

}  // namespace tamrisk::agent_api
