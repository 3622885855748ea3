// SessionCache: the sessions the server has resolved lately, so that the
// requests of a signed-in page need not each read the database for their
// token (that read was most of what a small signed-in answer cost).
//
// An entry is what a look-up found, kept with the store's commit count read
// before the look-up began (pool::writer_commits). It serves only while that
// count is still the store's: any commit since (a logout, a reset password,
// a changed role or name, or any other write) empties the cache, and the
// next look-ups read the database again. A commit is counted once it is
// done, so a look-up that began before it was counted has its answer
// dropped. An entry also serves only before its session's expiry; an
// expired session goes back to the store's look-up, which removes it.
//
// The count is of this program's commits only. Another program on the same
// database file (a second copy started on the data folder, the sqlite3
// shell) commits through connections of its own, so an entry also serves
// only for kFreshFor after its look-up began: what such a program ends (a
// session, a role) is seen within that time, and a page's burst of
// requests still reads the database once.
//
// Keys are the tokens' stored form (SHA-256 hex), never the tokens. Thread
// safe; one mutex, held only to find, copy or add an entry.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "domain/account.h"

namespace tamrisk::server {

class SessionCache {
 public:
  using Instant = std::chrono::steady_clock::time_point;

  // More than a team's signed-in devices: past it the cache starts over.
  static constexpr size_t kMostSessions = 512;
  static constexpr std::chrono::milliseconds kFreshFor{100};

  // The user of the session whose stored token is `token_hash`, if an
  // entry read at `commits` less than kFreshFor before `at` holds it and
  // the session is still live at `now`.
  std::optional<domain::User> find(std::string_view token_hash, uint64_t commits, int64_t now,
                                   Instant at);
  // Keeps a live session a look-up found, `commits` and `began` read before
  // it began.
  void keep(std::string token_hash, const domain::User& user, int64_t expires_at,
            uint64_t commits, Instant began);

 private:
  struct Entry {
    domain::User user;
    int64_t expires_at;
    Instant began;
  };
  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Moves the cache to `commits`, emptying it, when that figure is newer
  // than the one its entries were read at. Caller holds the lock.
  void catch_up(uint64_t commits);

  std::mutex mutex_;
  uint64_t commits_ = 0;  // the figure every entry was read at
  std::unordered_map<std::string, Entry, Hash, std::equal_to<>> entries_;
};

}  // namespace tamrisk::server
