#include "server/connection_registry.h"

#include <utility>
#include <vector>

namespace tamrisk::server {

namespace {

// Below this much held at the peak, what a burst leaves is not worth a trim.
constexpr uint64_t kWorthTrimming = 8ull << 20;

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void TrackedConnection::waiting(bool on) {
  // The wait started when the connection began waiting, however often its
  // thread says so since.
  if (on && !waiting_.load(std::memory_order_relaxed)) waiting_since_.store(now_ns(), std::memory_order_relaxed);
  waiting_.store(on, std::memory_order_release);
}

bool ConnectionRegistry::admit(const std::shared_ptr<TrackedConnection>& connection,
                               std::string peer) {
  Victims victims;
  bool admitted = true;
  {
    std::lock_guard lock(mutex_);
    TrackedConnection& c = *connection;
    c.peer_ = std::move(peer);
    c.waiting_since_.store(now_ns(), std::memory_order_relaxed);
    c.listed_ = true;
    // The newcomer goes in last, so it is never the longest waiting: the
    // choice below always falls on an older connection.
    c.entry_ = entries_.insert(entries_.end(), Entry{&c, connection});
    ++per_peer_[c.peer_];
    ++total_;
    while (admitted && counted(&c.peer_) > limits_.connections_per_peer) {
      admitted = choose(&c.peer_, false, &c, victims);
    }
    while (admitted && total_ > limits_.connections) admitted = choose(nullptr, false, &c, victims);
    if (!admitted) {
      entries_.erase(c.entry_);
      c.listed_ = false;
      if (--per_peer_[c.peer_] == 0) per_peer_.erase(c.peer_);
      --total_;
    }
  }
  // Outside the lock: shedding posts to the victim's thread, and dropping
  // the last reference to a victim runs its leave().
  for (auto& victim : victims) victim->shed();
  return admitted;
}

bool ConnectionRegistry::leave(TrackedConnection& c) {
  std::lock_guard lock(mutex_);
  if (!c.listed_) return false;
  entries_.erase(c.entry_);
  c.listed_ = false;
  // One chosen to be shed stopped counting when it was chosen.
  if (!c.shedding_.load()) {
    if (--per_peer_[c.peer_] == 0) per_peer_.erase(c.peer_);
    --total_;
  }
  return drop_held(c);
}

bool ConnectionRegistry::hold(TrackedConnection& c, uint64_t bytes) {
  Victims victims;
  bool held = true;
  {
    std::lock_guard lock(mutex_);
    while (held && held_bytes_ + bytes > limits_.body_bytes) held = choose(nullptr, true, &c, victims);
    if (held) {
      held_bytes_ += bytes;
      c.held_bytes_ += bytes;
      peak_held_bytes_ = std::max(peak_held_bytes_, held_bytes_);
    }
  }
  for (auto& victim : victims) victim->shed();
  return held;
}

bool ConnectionRegistry::release(TrackedConnection& c) {
  std::lock_guard lock(mutex_);
  return drop_held(c);
}

bool ConnectionRegistry::drop_held(TrackedConnection& c) {
  held_bytes_ -= c.held_bytes_;
  c.held_bytes_ = 0;
  leaving_bytes_ -= c.leaving_bytes_;
  c.leaving_bytes_ = 0;
  if (held_bytes_ != 0 || leaving_bytes_ != 0 || peak_held_bytes_ < kWorthTrimming) return false;
  last_burst_peak_ = std::exchange(peak_held_bytes_, 0);
  return true;
}

uint64_t ConnectionRegistry::last_burst_peak() const {
  std::lock_guard lock(mutex_);
  return last_burst_peak_;
}

size_t ConnectionRegistry::open() const {
  std::lock_guard lock(mutex_);
  return total_;
}

size_t ConnectionRegistry::counted(const std::string* peer) const {
  if (!peer) return total_;
  auto found = per_peer_.find(*peer);
  return found == per_peer_.end() ? 0 : found->second;
}

// Entries are read through their plain pointers: a connection leaves the
// list in its destructor, under this same lock, so every one listed here is
// alive. The victim is then kept alive by a strong reference until shed; one
// whose last reference is going right now needs no shedding.
bool ConnectionRegistry::choose(const std::string* peer, bool holding,
                                const TrackedConnection* spare, Victims& victims) {
  TrackedConnection* oldest = nullptr;
  Entry* oldest_entry = nullptr;
  for (Entry& entry : entries_) {
    TrackedConnection& c = *entry.connection;
    if (&c == spare || c.shedding_.load() || !c.waiting_.load(std::memory_order_acquire)) continue;
    if (peer && c.peer_ != *peer) continue;
    if (holding && c.held_bytes_ == 0) continue;
    if (!oldest || c.waiting_since_.load(std::memory_order_relaxed) <
                       oldest->waiting_since_.load(std::memory_order_relaxed)) {
      oldest = &c;
      oldest_entry = &entry;
    }
  }
  if (!oldest) return false;
  oldest->shedding_.store(true);
  if (--per_peer_[oldest->peer_] == 0) per_peer_.erase(oldest->peer_);
  --total_;
  held_bytes_ -= oldest->held_bytes_;
  leaving_bytes_ += oldest->held_bytes_;
  oldest->leaving_bytes_ += oldest->held_bytes_;
  oldest->held_bytes_ = 0;
  if (auto strong = oldest_entry->reference.lock()) victims.push_back(std::move(strong));
  return true;
}

}  // namespace tamrisk::server
