/*
 * Both entry points lock, then let catch_up move the cache to the newest commit count seen, so the
 * entries left share that one count.
 */
#include "server/session_cache.h"

#include <utility>

namespace tamrisk::server {

void SessionCache::catch_up(uint64_t commits) {
  if (commits <= commits_) return;
  entries_.clear();
  commits_ = commits;
}

std::optional<domain::User> SessionCache::find(std::string_view token_hash, uint64_t commits,
                                               int64_t now, Instant at) {
  std::lock_guard lock(mutex_);
  catch_up(commits);
  // Still unequal after catch_up means the caller's count is the older one: 7 against 8 misses,
  // but leaves the entries for newer callers.
  if (commits != commits_) return std::nullopt;
  auto found = entries_.find(token_hash);
  if (found == entries_.end()) return std::nullopt;
  const Entry& entry = found->second;
  if (entry.expires_at <= now || at - entry.began >= kFreshFor) return std::nullopt;
  return entry.user;
}

void SessionCache::keep(std::string token_hash, const domain::User& user, int64_t expires_at,
                        uint64_t commits, Instant began) {
  std::lock_guard lock(mutex_);
  catch_up(commits);
  // Read before a commit the cache has already seen: it may miss that commit.
  if (commits != commits_) return;
  // The size is checked before inserting, so the map never exceeds kMostSessions.
  if (entries_.size() >= kMostSessions) entries_.clear();
  entries_.insert_or_assign(std::move(token_hash), Entry{user, expires_at, began});
}

}  // namespace tamrisk::server
