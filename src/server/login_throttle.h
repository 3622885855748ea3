// The login throttle: five failed logins or recoveries for one e-mail lock it
// for 30 s. The key is the e-mail as the account look-up sees it (trimmed of
// Unicode White_Space, ASCII letters lower-cased), so changing case or adding
// blanks buys no extra guesses; an over-long key is kept as its SHA-256.
//
// The map stays bounded: entries idle for 15 minutes and not locked are
// swept, and at capacity the oldest unlocked entry makes room (a locked one
// only when every entry is locked). LoginThrottle is safe for concurrent use;
// should an operation ever be cut short while holding the lock, the throttle
// counts as broken: checks answer Internal "锁坏了" and updates do nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "server/rate_limit.h"
#include "server/api_error.h"

namespace tamrisk::server {

class LoginThrottle {
 public:
  static constexpr uint32_t kFailuresBeforeLock = 5;
  static constexpr int64_t kLockMs = 30'000;
  static constexpr int64_t kIdleMs = 15 * 60'000;
  static constexpr size_t kMaxKeyBytes = 320;

  explicit LoginThrottle(size_t capacity = 10'000);

  // At the instant `now`, which the caller reads from its clock.
  std::expected<void, error::ApiError> allowed(std::string_view email, int64_t now);
  void failed(std::string_view email, int64_t now);
  void succeeded(std::string_view email);

  size_t size() const;
  static std::string key_of(std::string_view email);

 private:
  struct Entry {
    uint32_t fails = 0;
    int64_t locked_until = 0;
    int64_t last_seen = 0;
  };
  void sweep(int64_t now);
  void make_room(int64_t now);

  size_t capacity_;
  mutable std::mutex mutex_;
  bool broken_ = false;
  std::unordered_map<std::string, Entry> entries_;
  int64_t swept_at_ = 0;
};

}  // namespace tamrisk::server

// The process-wide throttle shared by login and password recovery, at the
// instant read from the caller's clock, under the account module's names.
namespace tamrisk::auth {
// TooManyRequests while the e-mail is locked.
std::expected<void, error::ApiError> login_allowed(std::string_view email, const domain::Clock& clock);
// Counts a failure of the e-mail; the fifth locks it.
void login_failed(std::string_view email, const domain::Clock& clock);
// Forgets the e-mail's failures.
void login_succeeded(std::string_view email);
}  // namespace tamrisk::auth
