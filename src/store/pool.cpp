#include "store/pool.h"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/secret_protector.h"
#include "store/checkpointer.h"
#include "store/files.h"
#include "store/keys.h"
#include "store/mapped_reads.h"
#include "store/migrate.h"
#include "store/task_series.h"
#include "store/tasks.h"

namespace tamrisk::pool {

using store::StoreError;
using SteadyClock = std::chrono::steady_clock;

const char* const kConnectionSettings =
    "\n"
    "PRAGMA journal_mode = WAL;\n"
    "PRAGMA synchronous  = NORMAL;\n"
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA busy_timeout = 5000;\n"
    "PRAGMA temp_store   = MEMORY;\n";

// Sizes for the work, run after the settings: each connection's page cache
// holds a calendar's hot pages (tasks, their indexes, participants); it is a
// ceiling, reached only by what the load touches. The writer reads with
// plain reads; the readers map the file (init_read_connection).
const char* const kConnectionSizing =
    "PRAGMA cache_size = -16384;\n"
    "PRAGMA mmap_size  = 0;\n";

int open_flags() {
  // No per-connection mutex: a pool hands each connection to one borrower at
  // a time. Read connections are opened read-write too; their init hook makes
  // them refuse writes.
  return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
}

namespace {

// What the writer derives from the rows just written, each in a savepoint
// of its own: a failure of one leaves it to the next time and the others
// are still written.
Status settle_task_rows(PooledConn& conn) {
  Status listed = tasks::fill_listings(conn);
  Status reached = tasks::fill_series_reaches(conn);
  Status indexed = tasks::index_queued_texts(conn);
  if (!listed) return listed;
  return reached ? indexed : reached;
}

Status init_connection(sqlite::Connection& conn) {
  TRY_STATUS(conn.exec(kConnectionSettings));
  return conn.exec(kConnectionSizing);
}

}  // namespace

const int kFileChunkBytes = 4 << 20;

namespace {

// The read connections keep their map of the file only while the file keeps
// its size (store/mapped_reads.h); a checkpoint that copies new pages into
// the file grew it every time, and then every reader dropped its map and
// made a new one, each unmapping stopping every core to flush its address
// cache: under a load of writes, a read's start cost more than its rows.
// The connections that write the file (the writer, and the checkpointer
// that copies the log into it) grow it and cut it back by whole chunks, so
// that its size changes once a chunk.
void grow_by_chunks(sqlite::Connection& conn) {
  int chunk = kFileChunkBytes;
  (void)sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
}

}  // namespace

Status init_write_connection(sqlite::Connection& conn) {
  conn.lock_at_begin(true);
  TRY_STATUS(init_connection(conn));
  grow_by_chunks(conn);
  return {};
}

namespace {

// The checkpointer's own connection, set up as the writer's is; none when
// it cannot be opened, and then the writer copies its log itself.
sqlite::Connection checkpoint_connection(const std::string& path, const domain::Clock& clock) {
  auto conn = sqlite::Connection::open(path, open_flags(), clock);
  if (conn) {
    Status ready = init_write_connection(*conn);
    if (ready) return std::move(*conn);
    conn = std::unexpected(std::move(ready).error());
  }
  spdlog::warn("预写日志的写回线程没能打开数据库，改由写连接提交时写回：{}", conn.error().full_text());
  return {};
}

}  // namespace

// What a read connection maps of the file: more than a workspace grows to.
// Address space only; the pages are the system's file cache, shared by
// every connection, and the pool opens its readers through the layer of
// store/mapped_reads.h, which keeps the mapping while the file keeps its
// size (see there why SQLite's own does not).
const char* const kReadMapping = "PRAGMA mmap_size = 1073741824;\n";

Status init_read_connection(sqlite::Connection& conn) {
  TRY_STATUS(init_connection(conn));
  TRY_STATUS(conn.exec(kReadMapping));
  return conn.exec("PRAGMA query_only = ON;");
}

Result<int64_t> query_only_flag(sqlite::Connection& conn) {
  auto stmt = TRY(sqlite::Statement::prepare(conn, "PRAGMA query_only"));
  if (!TRY(stmt.step()))
    return std::unexpected(StoreError::database(SQLITE_ERROR, "PRAGMA query_only gave no row"));
  return TRY(stmt.get_i64(0));
}

namespace {
// The pool whose grouped write this thread is running, if any.
thread_local const ConnPool* running_write_of = nullptr;
// Whether a NoWaiting lives on this thread.
thread_local bool no_waiting = false;
}  // namespace

NoWaiting::NoWaiting() : outer_(std::exchange(no_waiting, true)) {}
NoWaiting::~NoWaiting() { no_waiting = outer_; }

void hand_over_long_work() {
  if (no_waiting) throw WouldWait{};
}

// The pool keeps `wanted_` connections open: whenever it closes one (failed
// take-time check, age, idleness) it asks its workers for a replacement.
// `wanted_` starts at the options' ready_with and grows by one, up to
// `size_`, each time a borrower finds no idle connection, so a pool that is
// rarely busy never pays for connections it does not use. Workers never hold a reference to the pool, so the pool dies
// with its last Store copy or PooledConn and joins them then.
class ConnPool {
 public:
  ConnPool(std::string path, size_t size, InitHook init, PoolOptions options)
      : path_(std::move(path)), size_(size), init_(std::move(init)), options_(std::move(options)) {
    if (!options_.clock) options_.clock = [] { return SteadyClock::now(); };
  }

  ConnPool(const ConnPool&) = delete;
  ConnPool& operator=(const ConnPool&) = delete;

  ~ConnPool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    available_.notify_all();
    for (auto& worker : workers_) worker.join();
  }

  void start() {
    std::lock_guard lock(mutex_);
    wanted_ = std::min(options_.ready_with, size_);
    pending_opens_ = wanted_;
    next_maintenance_ = SteadyClock::now() + options_.maintenance_every;
    size_t count = std::max<size_t>(options_.workers, 1);
    for (size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
  }

  // Waits until every connection the pool wants is open.
  Status wait_full() {
    size_t wanted;
    {
      std::lock_guard lock(mutex_);
      wanted = wanted_;
    }
    return wait_open(wanted);
  }

  // Waits until at least `count` connections (at most the pool's size) are open.
  Status wait_open(size_t count) {
    count = std::min(count, size_);
    std::unique_lock lock(mutex_);
    auto deadline = SteadyClock::now() + options_.fill_wait;
    bool enough = available_.wait_until(lock, deadline, [&] { return open_ >= count; });
    if (!enough) return std::unexpected(timeout_error());
    return {};
  }

  Result<sqlite::Connection> take() {
    auto deadline = SteadyClock::now() + options_.wait;
    bool asked_for_more = false;
    while (true) {
      std::unique_lock lock(mutex_);
      if (idle_.empty() && !asked_for_more && wanted_ < size_) {
        asked_for_more = true;
        ++wanted_;
        ++pending_opens_;
        work_.notify_one();
      }
      // The connection asked for above serves a later borrow.
      if (no_waiting && idle_.empty()) throw WouldWait{};
      bool got = available_.wait_until(lock, deadline, [&] { return !idle_.empty(); });
      if (!got) return std::unexpected(timeout_error());
      sqlite::Connection conn = std::move(idle_.front().conn);
      idle_.pop_front();
      lock.unlock();

      Status check = sqlite::run_once(conn, "SELECT 1;");
      if (check) return conn;
      spdlog::warn("连接自检失败，换一条：{}", check.error().full_text());
      lock.lock();
      last_error_ = check.error().full_text();
      forget(conn.handle());
      lock.unlock();
      work_.notify_one();
      // `conn` closes here, outside the lock.
    }
  }

  // What the pool runs on its connection before a group commits and before
  // a borrower gives it back: the writes the store derives from the rows
  // just written (each task's listing). Set before the pool is shared.
  void settle_with(Status (*settle)(PooledConn&)) { settle_ = settle; }

  // Outside a transaction only: one left open is rolled back by give_back.
  // A failure leaves what it would have derived to the next time; the
  // borrower's own writes are committed already.
  void settle_before_give_back(PooledConn& conn) noexcept {
    if (!settle_ || conn.conn().in_transaction() || !conn.changed_since_settled()) return;
    try {
      if (Status settled = settle_(conn); !settled)
        spdlog::warn("归还写连接前的整理失败：{}", settled.error().full_text());
    } catch (const std::exception& e) {
      spdlog::warn("归还写连接前的整理失败：{}", e.what());
    }
    conn.mark_settled();
  }

  void give_back(sqlite::Connection conn) {
    // A borrower that left a transaction open would hand the next borrower
    // its half-done changes and, on the write pool, the write lock.
    if (conn.in_transaction()) {
      spdlog::warn("归还的连接还在事务里，已回滚");
      if (!conn.exec("ROLLBACK") || conn.in_transaction()) {
        std::lock_guard lock(mutex_);
        forget(conn.handle());
        work_.notify_one();
        return;  // closes the connection instead of pooling it
      }
    }
    std::unique_lock lock(mutex_);
    if (stopping_) return;
    auto it = born_.find(conn.handle());
    SteadyClock::time_point born = it != born_.end() ? it->second : options_.clock();
    idle_.push_back({std::move(conn), born, options_.clock()});
    lock.unlock();
    available_.notify_one();
  }

  Status maintain_now() {
    std::vector<sqlite::Connection> expired;
    {
      std::lock_guard lock(mutex_);
      collect_expired(expired);
    }
    work_.notify_all();
    expired.clear();
    return wait_full();
  }

  PoolStats stats() const {
    PoolStats stats;
    {
      std::lock_guard lock(mutex_);
      stats.open = open_;
      stats.idle = idle_.size();
      stats.opened_total = opened_total_;
    }
    std::lock_guard lock(group_mutex_);
    stats.waiting_writes = waiting_writes_.size();
    stats.group_commits = group_commits_;
    return stats;
  }

  // Queues the write, then waits until a group has run it. The first writer
  // to find no group running leads: it borrows the connection and runs
  // groups until its own write has been in one, then hands the lead to the
  // first write still waiting. Each waiting thread is woken once, when its
  // write is done or the lead is handed to it: waking every waiter after
  // every group cost more than the group's commit under load.
  Status write_grouped(const std::shared_ptr<ConnPool>& self, const GroupedWrite& work) {
    if (no_waiting) throw WouldWait{};
    // Its group would wait for the write it is part of.
    if (running_write_of == this)
      return std::unexpected(StoreError::message("写入中不能再发起写入"));
    // Shared with whoever runs it, who may still be waking this thread
    // after it has seen its write done and returned.
    auto mine = std::make_shared<WaitingWrite>(&work);
    bool leads = false;
    {
      std::lock_guard lock(group_mutex_);
      waiting_writes_.push_back(mine);
      leads = !std::exchange(leading_, true);
    }
    if (!leads) {
      mine->turn.wait(Turn::Waiting);
      leads = mine->turn.load() == Turn::Lead;
    }
    if (leads) lead_groups(self, *mine);
    if (mine->thrown) std::rethrow_exception(mine->thrown);
    return std::move(mine->result);
  }

 private:
  struct Idle {
    sqlite::Connection conn;
    SteadyClock::time_point born;
    SteadyClock::time_point last_used;
  };

  // Drops the bookkeeping of a connection that is about to close and asks
  // for its replacement. Caller holds the lock.
  void forget(sqlite3* handle) {
    born_.erase(handle);
    --open_;
    ++pending_opens_;
  }

  // Moves idle connections past their age or idle limit out of the pool.
  // Caller holds the lock; the connections close after it is released.
  void collect_expired(std::vector<sqlite::Connection>& expired) {
    auto now = options_.clock();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - it->born >= options_.max_age || now - it->last_used >= options_.idle_timeout) {
        forget(it->conn.handle());
        expired.push_back(std::move(it->conn));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
  }

  StoreError timeout_error() const {
    std::string text = "timed out waiting for connection";
    if (last_error_) text += ": " + *last_error_;
    return StoreError::pool(std::move(text));
  }

  Result<sqlite::Connection> open_one() {
    auto conn = TRY(sqlite::Connection::open(path_, open_flags(), options_.wall_clock));
    TRY_STATUS(init_(conn));
    return conn;
  }

  void work() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      auto now = SteadyClock::now();
      if (pending_opens_ > 0 && now >= retry_after_) {
        --pending_opens_;
        lock.unlock();
        Result<sqlite::Connection> opened = open_one();
        lock.lock();
        if (opened) {
          retry_delay_ = kFirstRetryDelay;
          if (stopping_) break;
          born_[opened->handle()] = options_.clock();
          ++open_;
          ++opened_total_;
          idle_.push_back({std::move(*opened), options_.clock(), options_.clock()});
          available_.notify_all();
        } else {
          last_error_ = opened.error().full_text();
          ++pending_opens_;
          retry_after_ = SteadyClock::now() + retry_delay_;
          retry_delay_ = std::min(retry_delay_ * 2, kLastRetryDelay);
        }
        continue;
      }
      if (now >= next_maintenance_) {
        next_maintenance_ = now + options_.maintenance_every;
        std::vector<sqlite::Connection> expired;
        collect_expired(expired);
        lock.unlock();
        work_.notify_all();
        expired.clear();
        lock.lock();
        continue;
      }
      auto wake = next_maintenance_;
      if (pending_opens_ > 0) wake = std::min(wake, retry_after_);
      work_.wait_until(lock, wake);
    }
  }

  // What a waiting write's thread is woken for.
  enum class Turn : int { Waiting, Done, Lead };

  struct WaitingWrite {
    explicit WaitingWrite(const GroupedWrite* work) : work(work) {}
    const GroupedWrite* work;
    Status result;
    std::exception_ptr thrown;
    std::atomic<Turn> turn{Turn::Waiting};
  };
  using Waiting = std::shared_ptr<WaitingWrite>;

  static void wake(WaitingWrite& write, Turn turn) {
    write.turn.store(turn);
    write.turn.notify_one();
  }

  void lead_groups(const std::shared_ptr<ConnPool>& self, WaitingWrite& mine) {
    Waiting next_leader;
    {
      Result<PooledConn> conn = pool::take(self);
      std::vector<Waiting> group;
      std::unique_lock lock(group_mutex_);
      for (bool mine_done = false; !mine_done;) {
        group.clear();
        while (!waiting_writes_.empty() && group.size() < kLargestGroup) {
          group.push_back(std::move(waiting_writes_.front()));
          waiting_writes_.pop_front();
        }
        lock.unlock();
        bool committed = false;
        if (conn) {
          committed = run_group(*conn, group);
        } else {
          for (const Waiting& write : group) write->result = std::unexpected(conn.error());
        }
        for (const Waiting& write : group) {
          if (write.get() == &mine)
            mine_done = true;
          else
            wake(*write, Turn::Done);
        }
        lock.lock();
        if (committed) ++group_commits_;
      }
      // The writes that came while the last group ran are led by the first
      // of them; the lead stays taken meanwhile, so that none of them leads
      // beside it.
      if (waiting_writes_.empty())
        leading_ = false;
      else
        next_leader = waiting_writes_.front();
    }  // the connection goes back before the next leader asks for it
    if (next_leader) wake(*next_leader, Turn::Lead);
  }

  // One transaction for the group, a savepoint for each write in it. A
  // failure that ends the transaction itself (the disk full, an I/O error)
  // takes the writes kept so far with it: they fail too, and the rest of
  // the group goes on in a new transaction.
  // Answers whether the group's transaction was committed.
  bool run_group(PooledConn& conn, const std::vector<Waiting>& group) {
    sqlite::Connection& db = conn.conn();
    std::vector<WaitingWrite*> kept;
    auto fail_kept = [&](const StoreError& why) {
      for (WaitingWrite* write : kept) write->result = std::unexpected(why);
      kept.clear();
    };
    db.nest_transactions(true);
    for (const Waiting& waiting : group) {
      WaitingWrite* write = waiting.get();
      if (!db.in_transaction()) {
        if (Status begun = sqlite::begin(db); !begun) {
          write->result = std::move(begun);
          continue;
        }
      }
      if (Status marked = sqlite::run_once(db, "SAVEPOINT grouped"); !marked) {
        write->result = std::move(marked);
        continue;
      }
      Status done;
      running_write_of = this;
      try {
        done = (*write->work)(conn);
      } catch (...) {
        write->thrown = std::current_exception();
        done = std::unexpected(StoreError::message("写入中途抛出异常，已撤回"));
      }
      running_write_of = nullptr;
      if (!db.in_transaction()) {
        const StoreError why =
            done ? StoreError::database(SQLITE_ABORT, "事务已被回滚") : done.error();
        fail_kept(why);
        write->result = std::unexpected(why);
        continue;
      }
      if (done) done = sqlite::run_once(db, "RELEASE grouped");
      if (done) {
        kept.push_back(write);
        continue;
      }
      write->result = std::move(done);
      if (!sqlite::run_once(db, "ROLLBACK TO grouped") || !sqlite::run_once(db, "RELEASE grouped")) {
        Status ended = sqlite::run_once(db, "ROLLBACK");
        fail_kept(ended ? StoreError::database(SQLITE_ABORT, "事务已被回滚") : ended.error());
      }
    }
    // In a savepoint of its own: a failure there undoes only what it wrote,
    // unless it ended the transaction, and the kept writes with it.
    if (settle_ && db.in_transaction() && !kept.empty()) {
      if (Status settled = settle_(conn); !settled)
        spdlog::warn("提交前的整理失败：{}", settled.error().full_text());
      if (!db.in_transaction()) fail_kept(StoreError::database(SQLITE_ABORT, "事务已被回滚"));
      conn.mark_settled();
    }
    bool committed = false;
    if (db.in_transaction()) {
      Status status = sqlite::run_once(db, "COMMIT");
      committed = status.has_value();
      if (committed) {
        for (WaitingWrite* write : kept) write->result = {};
      } else {
        if (db.in_transaction()) (void)sqlite::run_once(db, "ROLLBACK");
        fail_kept(status.error());
      }
    }
    db.nest_transactions(false);
    return committed;
  }

  // More writes than a burst of requests brings, so that one group never
  // keeps the first of a long queue waiting for the last.
  static constexpr size_t kLargestGroup = 64;
  static constexpr std::chrono::milliseconds kFirstRetryDelay{50};
  static constexpr std::chrono::milliseconds kLastRetryDelay{2000};

  const std::string path_;
  const size_t size_;
  size_t wanted_ = 0;
  const InitHook init_;
  PoolOptions options_;

  mutable std::mutex mutex_;
  std::condition_variable available_;  // takers and wait_full
  std::condition_variable work_;       // workers
  std::deque<Idle> idle_;
  std::unordered_map<sqlite3*, SteadyClock::time_point> born_;
  size_t open_ = 0;
  size_t pending_opens_ = 0;
  size_t opened_total_ = 0;
  std::optional<std::string> last_error_;
  SteadyClock::time_point next_maintenance_;
  SteadyClock::time_point retry_after_;
  std::chrono::milliseconds retry_delay_ = kFirstRetryDelay;
  bool stopping_ = false;
  std::vector<std::thread> workers_;

  // The grouped writes (the write pool's).
  mutable std::mutex group_mutex_;
  std::deque<Waiting> waiting_writes_;
  bool leading_ = false;
  uint64_t group_commits_ = 0;
  Status (*settle_)(PooledConn&) = nullptr;
};

PooledConn::PooledConn(std::shared_ptr<ConnPool> pool, sqlite::Connection conn)
    : pool_(std::move(pool)), conn_(std::move(conn)) {
  mark_settled();
}

bool PooledConn::changed_since_settled() const {
  return conn_ && sqlite3_total_changes64(conn_.handle()) != settled_changes_;
}

void PooledConn::mark_settled() {
  settled_changes_ = conn_ ? sqlite3_total_changes64(conn_.handle()) : 0;
}

PooledConn::~PooledConn() {
  if (pool_ && conn_) {
    pool_->settle_before_give_back(*this);
    pool_->give_back(std::move(conn_));
  }
}

PooledConn& PooledConn::operator=(PooledConn&& other) noexcept {
  if (this != &other) {
    if (pool_ && conn_) {
      pool_->settle_before_give_back(*this);
      pool_->give_back(std::move(conn_));
    }
    pool_ = std::move(other.pool_);
    conn_ = std::move(other.conn_);
    settled_changes_ = other.settled_changes_;
  }
  return *this;
}

Result<std::shared_ptr<ConnPool>> build_pool(const std::string& path, size_t size, InitHook init,
                                             const PoolOptions& options) {
  auto pool = std::make_shared<ConnPool>(path, size, std::move(init), options);
  pool->start();
  TRY_STATUS(pool->wait_open(options.ready_with));
  return pool;
}

Result<PooledConn> take(const std::shared_ptr<ConnPool>& pool) {
  // The connection is the one this thread's group holds: waiting for it
  // would wait for ourselves until the pool's wait runs out.
  if (running_write_of == pool.get())
    return std::unexpected(StoreError::message("写入中不能再借写连接"));
  auto conn = TRY(pool->take());
  return PooledConn(pool, std::move(conn));
}

PoolStats pool_stats(const ConnPool& pool) { return pool.stats(); }

Status write_grouped(const Store& store, const GroupedWrite& work) {
  return store.write->write_grouped(store.write, work);
}

Status run_maintenance(ConnPool& pool) { return pool.maintain_now(); }

Result<PooledConn> read_conn(const Store& store) {
  return with_context(take(store.read), "取读连接失败");
}

std::optional<uint64_t> writer_commits(const Store& store) {
  if (!store.after_commits) return std::nullopt;
  return store.after_commits->commits();
}

Result<PooledConn> write_conn(const Store& store) {
  // Even an idle write connection may make its borrower wait: its commit
  // may wait for the copy of a long log, or for another program's lock.
  if (no_waiting) throw WouldWait{};
  return with_context(take(store.write), "取写连接失败");
}

Status check_write_conn(const Store& store) {
  auto conn = TRY(write_conn(store));
  int64_t flag = TRY(query_only_flag(conn.conn()));
  if (flag != 0) {
    TRY_STATUS(conn->exec("PRAGMA query_only = OFF;"));
    spdlog::warn("写连接带着 query_only=ON，已自动关掉（这是个 bug，请记一笔）");
  }
  return {};
}

Result<Store> open_store(const std::string& path, const StoreOptions& options) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(StoreError::message("创建数据目录失败：" + ec.message()));
  }

  Store store;
  store.protector = options.protector ? options.protector : platform::current_user_protector();
  store.secrets = options.secrets ? options.secrets : keys::init_secret_map();
  store.clock = options.clock;

  PoolOptions pool_options = options.pool;
  pool_options.wall_clock = options.clock;
  // The write pool's hook holds the checkpointer, which so outlives every
  // write connection it watches.
  auto checkpointer = std::make_shared<Checkpointer>(checkpoint_connection(path, options.clock));
  InitHook init_writer = [checkpointer](sqlite::Connection& conn) -> Status {
    TRY_STATUS(init_write_connection(conn));
    checkpointer->watch(conn);
    return {};
  };
  store.write = TRY(with_context(build_pool(path, 1, std::move(init_writer), pool_options),
                                 "建立写连接池失败"));
  store.after_commits = checkpointer;
  store.read = TRY(with_context(
      build_pool(mapped_reads_uri(path), pool_options.read_connections, init_read_connection,
                 pool_options),
      "建立读连接池失败"));
  {
    auto conn = TRY(write_conn(store));
    TRY_STATUS(with_context(migrate(conn.conn()), "数据库迁移失败"));
  }
  // From here on every write of the process goes through the settling
  // writer. The listings an older program left missing, and the texts a
  // write that ended with the program left queued, are written now; a
  // failure there leaves those rows to be written where they are read.
  store.write->settle_with(&settle_task_rows);
  {
    auto conn = TRY(write_conn(store));
    if (Status filled = settle_task_rows(conn); !filled)
      spdlog::warn("写入任务列表文本失败：{}", filled.error().full_text());
  }
  {
    // The stored-bytes figure is moved by triggers; a database edited by
    // hand, or restored beside its versions, may disagree with them.
    auto conn = TRY(write_conn(store));
    if (Result<bool> repaired = files::repair_workspace_usage(conn.conn()); !repaired)
      spdlog::warn("核对附件用量失败：{}", repaired.error().full_text());
    else if (*repaired)
      spdlog::warn("附件用量与版本记录不符，已按版本记录改正");
  }
  TRY_STATUS(with_context(check_write_conn(store), "写连接自检失败"));
  {
    auto conn = TRY(write_conn(store));
    TRY_STATUS(with_context(keys::load_all(conn.conn(), *store.protector, *store.secrets),
                            "加载服务密钥失败"));
  }
  return store;
}

}  // namespace tamrisk::pool
