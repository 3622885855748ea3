// Rate limiters with fixed one-minute windows aligned to the clock: a hit is
// counted per text key, and allowed while the key's count in the current
// minute is at most the limit. Every call counts, refused ones included.
// Entries of past minutes behave exactly like absent ones, so they are swept
// (at most once a minute) and memory stays bounded by the keys of one minute.
//
// MinuteCounter is safe for concurrent use; its lock is held for one look-up
// and update. The process-wide limiters below count at the instant their
// caller reads from the clock it was given (its store's).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "domain/clock.h"

namespace tamrisk::server {

// The instants come from the caller (milliseconds since the epoch, read
// from the clock it was given), so one counter serves callers on any clock.
class MinuteCounter {
 public:
  // Counts one hit of the key at `now`; true when it is allowed under the
  // limit.
  bool hit(std::string_view key, uint32_t limit, int64_t now);
  size_t size() const;

 private:
  struct Entry {
    int64_t minute = 0;
    uint32_t count = 0;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  int64_t swept_minute_ = 0;
};

// An agent token's allowance a minute: reads counted in the general limiter,
// writes in a map of their own.
inline constexpr uint32_t kAgentReadsPerMinute = 120;
inline constexpr uint32_t kAgentWritesPerMinute = 60;

}  // namespace tamrisk::server

// The limiters' names in the routes and the agent API, declared on the server's floor.
namespace tamrisk::routes {
// The general limiter ("share-read:<token>" 120, "agent-read:<id>" 120,
// "share-log:<token>" 1).
bool rate_limit_hit(std::string_view key, uint32_t limit, const domain::Clock& clock);
}  // namespace tamrisk::routes

namespace tamrisk::agent_api {
// "agent-read:" + token id in the general limiter, 120 a minute.
bool read_rate_ok(std::string_view token_id, const domain::Clock& clock);
// The agent write map of its own, keyed by the token id, 60 a minute.
bool write_rate_ok(std::string_view token_id, const domain::Clock& clock);
}  // namespace tamrisk::agent_api
