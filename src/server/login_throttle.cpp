/*
 * Counts failed logins per normalised e-mail in a map and turns callers away while an entry's lock
 * runs. allowed() only asks; the count moves when the caller reports the outcome through failed()
 * or succeeded(). All map access happens under one mutex, and times are in milliseconds. The
 * tamrisk::auth functions forward to one instance shared by the process.
 */
#include "server/login_throttle.h"

#include <sodium.h>

#include "domain/ascii.h"
#include "domain/clock.h"
#include "domain/tokens.h"
#include "domain/validate_text.h"

namespace tamrisk::server {

namespace {
// Marks the throttle broken unless the operation reaches its end.
class BreakGuard {
 public:
  // The flag is raised first and lowered only after done(), so an exception on the way, such as a
  // failed allocation in emplace, leaves it raised for good.
  explicit BreakGuard(bool& broken) : broken_(broken) { broken_ = true; }
  ~BreakGuard() {
    if (!completed_) return;
    broken_ = false;
  }
  void done() { completed_ = true; }

 private:
  bool& broken_;
  bool completed_ = false;
};
}  // namespace

// Zero becomes one, so there is room for the entry being added.
LoginThrottle::LoginThrottle(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

std::string LoginThrottle::key_of(std::string_view email) {
  std::string key = domain::ascii_lowered(domain::trim_white_space(email));
  // The limit is in bytes and is checked after trimming. A longer key shrinks to "sha256:" plus 64
  // hex digits, 71 bytes, so huge inputs cannot swell the map.
  if (key.size() <= kMaxKeyBytes) return key;
  uint8_t digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(key.data()), key.size());
  return "sha256:" + domain::to_hex(digest);
}

std::expected<void, error::ApiError> LoginThrottle::allowed(std::string_view email, int64_t now) {
  std::string key = key_of(email);
  std::lock_guard lock(mutex_);
  if (broken_) return std::unexpected(error::ApiError::internal("锁坏了"));
  // Declared after the lock and therefore destroyed before it: the flag is written while the mutex
  // is still held.
  BreakGuard guard(broken_);
  auto it = entries_.find(key);
  if (it != entries_.end() && it->second.locked_until != 0) {
    if (it->second.locked_until > now) {
      // Rounded down, so 29,999 ms reads as 29 seconds; anything under one second is shown as 1
      // rather than 0.
      int64_t seconds = (it->second.locked_until - now) / 1000;
      if (seconds == 0) seconds = 1;
      guard.done();
      return std::unexpected(error::ApiError::too_many_requests(
          "密码错太多次了，" + std::to_string(seconds) + " 秒后再试"));
    }
    // The lock has run out, so the entry goes and counting starts afresh.
    entries_.erase(it);
  }
  guard.done();
  return {};
}

void LoginThrottle::failed(std::string_view email, int64_t now) {
  std::string key = key_of(email);
  std::lock_guard lock(mutex_);
  if (broken_) return;
  BreakGuard guard(broken_);
  // Sweeping walks the whole map, so it runs here at most once a minute of the caller's time.
  if (now - swept_at_ >= 60'000) sweep(now);
  auto it = entries_.find(key);
  if (it == entries_.end()) {
    if (entries_.size() >= capacity_) make_room(now);
    it = entries_.emplace(std::move(key), Entry{}).first;
  }
  Entry& entry = it->second;
  entry.last_seen = now;
  // The fifth failure at time t locks until t + 30,000 and resets the count.
  if (++entry.fails >= kFailuresBeforeLock) {
    entry.locked_until = domain::add_ms(now, kLockMs);
    entry.fails = 0;
  }
  guard.done();
}

void LoginThrottle::succeeded(std::string_view email) {
  std::string key = key_of(email);
  std::lock_guard lock(mutex_);
  if (broken_) return;
  // Drops a running lock along with the count.
  entries_.erase(key);
}

size_t LoginThrottle::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

void LoginThrottle::sweep(int64_t now) {
  swept_at_ = now;
  std::erase_if(entries_, [now](const auto& e) {
    const Entry& entry = e.second;
    bool locked = entry.locked_until > now;
    return !locked && now - entry.last_seen >= kIdleMs;
  });
}

void LoginThrottle::make_room(int64_t now) {
  // Idle entries may free enough room without giving up a live one.
  sweep(now);
  if (entries_.size() < capacity_) return;
  // The oldest unlocked entry goes first; only when all are locked does the
  // lock nearest its end give way.
  auto victim = entries_.end();
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    bool locked = it->second.locked_until > now;
    if (locked) continue;
    if (victim == entries_.end() || it->second.last_seen < victim->second.last_seen) victim = it;
  }
  // No unlocked entry was found, so every one is locked and the earliest end is picked.
  if (victim == entries_.end())
    for (auto it = entries_.begin(); it != entries_.end(); ++it)
      if (victim == entries_.end() || it->second.locked_until < victim->second.locked_until)
        victim = it;
  if (victim != entries_.end()) entries_.erase(victim);
}

}  // namespace tamrisk::server

namespace tamrisk::auth {

namespace {
// Created on first use with the default capacity.
server::LoginThrottle& throttle() {
  static server::LoginThrottle instance;
  return instance;
}
}  // namespace

std::expected<void, error::ApiError> login_allowed(std::string_view email, const domain::Clock& clock) {
  return throttle().allowed(email, clock.now_ms());
}
void login_failed(std::string_view email, const domain::Clock& clock) {
  throttle().failed(email, clock.now_ms());
}
void login_succeeded(std::string_view email) { throttle().succeeded(email); }

}  // namespace tamrisk::auth
