// The open connections of one server, kept for its limits: how many
// connections are open in all and from one peer address, and how many bytes
// of request bodies they hold in memory together.
//
// A limit never turns a new client away while a connection can make room:
// the connection that has waited longest on its own client (idle between
// requests, or with a head or body still to come) is shed instead. One whose
// request is with a handler, or whose answer is leaving, is never shed, so
// whoever makes the server work gets an answer. A flood from one address
// sheds only that address's connections until it reaches the total limit.
//
// Any thread may call every member; a connection's own state changes
// (waiting, working) come from whichever thread has its socket at the time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tamrisk::server {

class ConnectionRegistry;

// What the registry knows of one connection. The connection derives from it.
class TrackedConnection {
 public:
  virtual ~TrackedConnection() = default;

  // Waiting on the client (sheddable) or working (not), from now on.
  void waiting(bool on);
  bool is_waiting() const { return waiting_.load(std::memory_order_acquire); }

 protected:
  // Closes the connection on its own thread, unless it stopped waiting in
  // the meantime. Called from any thread.
  virtual void shed() = 0;

 private:
  friend class ConnectionRegistry;
  std::atomic<bool> waiting_{true};
  std::atomic<int64_t> waiting_since_{0};
  // Chosen to be shed: no longer counted, never chosen twice.
  std::atomic<bool> shedding_{false};
  // The rest only under the registry's lock.
  uint64_t held_bytes_ = 0;
  uint64_t leaving_bytes_ = 0;  // held when chosen to be shed
  std::string peer_;
  bool listed_ = false;
  struct Entry {
    TrackedConnection* connection;
    std::weak_ptr<TrackedConnection> reference;
  };
  std::list<Entry>::iterator entry_;
};

struct ConnectionLimits {
  size_t connections = 1024;
  size_t connections_per_peer = 256;
  uint64_t body_bytes = 64ull << 20;
};

class ConnectionRegistry {
 public:
  explicit ConnectionRegistry(ConnectionLimits limits) : limits_(limits) {}

  // Admits a new connection from `peer`, shedding waiting ones to stay within
  // the limits; false when none could be shed (the caller closes it then).
  // An admitted connection calls leave() first thing in its destructor;
  // leave() answers as release() does.
  bool admit(const std::shared_ptr<TrackedConnection>& connection, std::string peer);
  bool leave(TrackedConnection& connection);

  // Counts `bytes` more of body memory against the connection, shedding
  // waiting connections that hold some, longest waiting first, to make
  // room; false when there is none to make.
  bool hold(TrackedConnection& connection, uint64_t bytes);
  // Gives back everything the connection holds. True once after a burst of
  // held memory is over, that is when no connection holds any or is still
  // to let go of some it held: worth handing the freed memory back to the
  // system. The connection frees its bodies before it calls this (or
  // leave()).
  bool release(TrackedConnection& connection);

  size_t open() const;
  // The most body memory held at once in the last burst that release() or
  // leave() reported over.
  uint64_t last_burst_peak() const;

 private:
  using Entry = TrackedConnection::Entry;
  using Victims = std::vector<std::shared_ptr<TrackedConnection>>;
  // Chooses the longest-waiting connection other than `spare` (of `peer`
  // when given, holding body bytes when `holding`): it stops counting at
  // once and joins the victims to be shed. False when there is none.
  bool choose(const std::string* peer, bool holding, const TrackedConnection* spare,
              Victims& victims);
  size_t counted(const std::string* peer) const;
  bool drop_held(TrackedConnection& connection);

  ConnectionLimits limits_;
  mutable std::mutex mutex_;
  std::list<Entry> entries_;
  std::unordered_map<std::string, size_t> per_peer_;  // chosen ones left out
  size_t total_ = 0;                                  // chosen ones left out
  uint64_t held_bytes_ = 0;
  // Held by connections chosen to be shed, which no longer count against
  // the budget but keep their memory until they leave.
  uint64_t leaving_bytes_ = 0;
  uint64_t peak_held_bytes_ = 0;
  uint64_t last_burst_peak_ = 0;
};

}  // namespace tamrisk::server
