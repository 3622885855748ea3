// Checkpointer: copies the write-ahead log back into the database file on a
// thread and a connection of its own, so that a commit need not wait for it.
//
// Left to SQLite, the commit that takes the log past its 1000 pages copies
// every page of it into the file and flushes the file before the commit
// returns: the one writer of a store, and every write grouped behind it,
// stood still for that copy (a sync's pull of thousands of rows paid a tenth
// of its time there; a burst of small writes met it every hundred commits).
// A watched write connection only wakes this thread once its log is that
// long; the copy runs beside the next commits and beside every reader (a
// passive checkpoint: it copies what no reader still needs and never blocks
// anyone). What a commit itself writes and flushes is unchanged; the copy
// flushes the log and then the file, as it did inside the commit.
//
// The log starts over only when a write begins after a copy that reached
// its end; under a steady stream of commits the copy beside them always
// trails the last one, and the log would grow without end. So a commit
// that finds the log past kLongLogPages waits, as before, for a copy of all
// of it: no write comes between, and the next one starts the log over.
//
// It also counts the watched connections' commits, each once it is done
// (commits()): what a cache of rows reads to know that nothing changed.
//
// Thread safety: watch() from the thread that owns the connection; the
// copies run on the checkpointer's thread; commits() from any thread. The
// checkpointer must outlive every connection it watches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::pool {

class Checkpointer {
 public:
  // The log's length, in pages, that wakes the copy: SQLite's own default.
  static constexpr int kLogPages = 1000;
  // The length at which the commit waits for the copy.
  static constexpr int kLongLogPages = 4 * kLogPages;

  // Starts the thread that copies through `conn`, a connection of its own
  // to the database, set up as the write connection is (the file grows by
  // the same chunks). Given no connection (it could not be opened), the
  // checkpointer watches nothing: the connections given to watch() then
  // copy their logs themselves.
  explicit Checkpointer(sqlite::Connection conn);
  ~Checkpointer();
  Checkpointer(const Checkpointer&) = delete;
  Checkpointer& operator=(const Checkpointer&) = delete;

  // Makes `writer`'s commits wake this checkpointer instead of copying the
  // log themselves, and counts them.
  void watch(sqlite::Connection& writer);

  // The watched connections' commits so far. A commit is counted after it
  // is done and its locks are given back, so a read begun after the count
  // moved sees it: a figure read before a read began and the same after it
  // ended means no commit came between.
  uint64_t commits() const { return commits_.load(std::memory_order_acquire); }

 private:
  static int on_commit(void* self, sqlite3* db, const char* schema, int log_pages);
  // Asks for a copy; the one that waits returns once a copy begun after
  // the call has ended.
  void wake();
  void copy_and_wait();
  void run();

  sqlite::Connection conn_;
  std::mutex mutex_;
  std::condition_variable woken_;
  std::condition_variable copied_;
  bool due_ = false;
  bool stopping_ = false;
  uint64_t begun_ = 0;  // copies begun, and ended, over the checkpointer's life
  uint64_t ended_ = 0;
  std::atomic<uint64_t> commits_{0};
  std::thread thread_;
};

// Copies the whole log into the file and empties it: the fold before the
// process ends, and the tests'. A copy the checkpointer has under way holds
// the lock every copy takes and is waited for, up to the busy time.
store::Status truncate_log(sqlite::Connection& conn);

}  // namespace tamrisk::pool
