// The store handle over the one database file: a write pool of exactly one
// connection (every change of the process goes through it) and a read pool of
// up to eight connections that refuse writes. Store operations never take a
// connection themselves: the caller borrows one with read_conn / write_conn,
// passes it in, and the PooledConn gives it back when it goes out of scope.
//
// Copies of a Store share the same pools; the pools close their connections
// when the last copy is released. Any thread may borrow.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "domain/clock.h"
#include "platform/secret_protector.h"
#include "store/sqlite.h"
#include "store/store_error.h"

namespace tamrisk::keys {
class AppSecrets;
}

namespace tamrisk::pool {

using store::Result;
using store::Status;

struct PoolOptions {
  // How long a borrower waits for a free connection.
  std::chrono::milliseconds wait{std::chrono::seconds(30)};
  // How long building a pool (and a maintenance pass run on demand) waits
  // for all of its connections to be open.
  std::chrono::milliseconds fill_wait{std::chrono::seconds(30)};
  std::chrono::milliseconds max_age{std::chrono::minutes(30)};
  std::chrono::milliseconds idle_timeout{std::chrono::minutes(10)};
  std::chrono::milliseconds maintenance_every{std::chrono::seconds(30)};
  size_t read_connections = 8;
  // How many connections a pool opens when it is built, and waits for; the
  // rest, up to its size, open one at a time when a borrower finds none idle
  // (and waits for it or for one given back). By default all of them; the
  // program's start-up opens one, which proves the file opens, and lets the
  // load decide how many more it needs.
  size_t ready_with = SIZE_MAX;
  size_t workers = 3;
  // The clock that ages connections; tests replace it to age them at will.
  std::function<std::chrono::steady_clock::time_point()> clock;
  // What the pool's connections answer as "now" (PooledConn::clock).
  domain::Clock wall_clock;
};

struct StoreOptions {
  PoolOptions pool;
  // Protects the stored secrets; null means the current user's protector.
  std::shared_ptr<platform::SecretProtector> protector;
  // The clear secrets loaded at opening; null means a new map of the store's own.
  std::shared_ptr<keys::AppSecrets> secrets;
  // The store's "now": every connection borrowed from it answers this clock.
  // The system clock unless a test passes a fixed or manual one.
  domain::Clock clock;
};

class ConnPool;
class Checkpointer;

// A connection borrowed from one of the pools; given back on destruction.
class PooledConn {
 public:
  PooledConn(std::shared_ptr<ConnPool> pool, sqlite::Connection conn);
  PooledConn(PooledConn&&) noexcept = default;
  // Gives back the connection held before taking the other's.
  PooledConn& operator=(PooledConn&& other) noexcept;
  ~PooledConn();

  sqlite::Connection& conn() { return conn_; }
  sqlite::Connection* operator->() { return &conn_; }
  sqlite3* handle() const { return conn_.handle(); }
  // The clock of the store the connection was borrowed from.
  const domain::Clock& clock() const { return conn_.clock(); }

 private:
  friend class ConnPool;
  // Rows changed through the connection when it was lent, or last settled
  // (see ConnPool): a borrower that wrote nothing leaves nothing to settle.
  bool changed_since_settled() const;
  void mark_settled();

  std::shared_ptr<ConnPool> pool_;
  sqlite::Connection conn_;
  int64_t settled_changes_ = 0;
};

struct Store {
  std::shared_ptr<ConnPool> write;
  std::shared_ptr<ConnPool> read;
  // What runs after each commit of the writer, and counts them.
  std::shared_ptr<const Checkpointer> after_commits;
  std::shared_ptr<platform::SecretProtector> protector;
  std::shared_ptr<keys::AppSecrets> secrets;
  domain::Clock clock;
};

Result<Store> open_store(const std::string& path, const StoreOptions& options = {});
Result<PooledConn> read_conn(const Store& store);
// The commits of the store's writer so far, each counted once it is done
// (Checkpointer::commits): the same figure before a read began and after it
// ended says that nothing the read found has changed since. None for a store
// not opened by open_store.
std::optional<uint64_t> writer_commits(const Store& store);
Result<PooledConn> write_conn(const Store& store);
Status check_write_conn(const Store& store);

Status init_write_connection(sqlite::Connection& conn);
Status init_read_connection(sqlite::Connection& conn);
Result<int64_t> query_only_flag(sqlite::Connection& conn);

// The settings batch every connection runs when it is opened, and the cache
// and mapping sizes it runs next.
extern const char* const kConnectionSettings;
extern const char* const kConnectionSizing;
// Flags every pooled connection is opened with.
int open_flags();

// A pool over `path` of exactly `size` connections, each passed through
// `init` before first use; waits until all of them are open (at most
// options.wait). Opening sequences other than open_store use this too.
using InitHook = std::function<Status(sqlite::Connection&)>;
Result<std::shared_ptr<ConnPool>> build_pool(const std::string& path, size_t size, InitHook init,
                                             const PoolOptions& options);
// Borrows from a pool directly, without a context text.
Result<PooledConn> take(const std::shared_ptr<ConnPool>& pool);

// Borrowing without waiting, for a thread that must not block (an I/O
// thread answering a short read itself). While a NoWaiting lives on a
// thread, a borrow there that finds no idle connection, and any use of the
// write connection, throw WouldWait instead of waiting for one; the thread
// catches it and hands the whole request to a thread that may wait.
// WouldWait is not a std::exception, so that handlers' catch-alls for
// failures leave it alone.
struct WouldWait {};
class NoWaiting {
 public:
  NoWaiting();
  ~NoWaiting();
  NoWaiting(const NoWaiting&) = delete;
  NoWaiting& operator=(const NoWaiting&) = delete;

 private:
  bool outer_;
};
// For a handler about to read more than a short read: while a NoWaiting
// lives on the thread it throws WouldWait, so that the request goes to a
// thread that may take its time; elsewhere it does nothing.
void hand_over_long_work();

// One write of a group (see write_grouped): the work done on the write
// connection, answering whether it is to be kept.
using GroupedWrite = std::function<Status(PooledConn&)>;

// Runs `work` on the write connection as one write of a group. Whoever gets
// the connection takes every write waiting for it and runs them one after
// another in one transaction, each in a savepoint of its own: a write whose
// work fails (an error answered or thrown) is rolled back alone, and the
// others are committed together. The call returns only after the commit
// that holds its write has returned: with the work's own error, the
// commit's, or nothing once its write is committed; what the work throws is
// thrown again here. A Transaction the work begins is a savepoint inside its
// write. The work must not borrow the write connection itself (it would wait
// for itself), nor do anything outside the database that must not happen
// when its write is undone: an answer to a client, a mail, a file moved into
// place belong after the call.
Status write_grouped(const Store& store, const GroupedWrite& work);

// What a pool holds right now, for diagnostics and tests.
struct PoolStats {
  size_t open = 0;         // connections open, borrowed ones included
  size_t idle = 0;         // open and waiting to be borrowed
  size_t opened_total = 0; // connections opened over the pool's life
  size_t waiting_writes = 0;   // grouped writes waiting for a group to take them
  uint64_t group_commits = 0;  // commits of groups over the pool's life
};
PoolStats pool_stats(const ConnPool& pool);
// Runs the maintenance pass now instead of waiting for its turn, then waits
// (up to the pool's wait) until the replacements are open.
Status run_maintenance(ConnPool& pool);

}  // namespace tamrisk::pool
