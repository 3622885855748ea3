#include "store/checkpointer.h"

#include <spdlog/spdlog.h>

#include <chrono>
#include <utility>

namespace tamrisk::pool {

Checkpointer::Checkpointer(sqlite::Connection conn) : conn_(std::move(conn)) {
  if (conn_) thread_ = std::thread([this] { run(); });
}

Checkpointer::~Checkpointer() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  woken_.notify_one();
  copied_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Checkpointer::watch(sqlite::Connection& writer) {
  // The hook takes the place of SQLite's own, which is what copies the log
  // inside the commit.
  sqlite3_wal_hook(writer.handle(), &Checkpointer::on_commit, this);
}

// Runs on the committing thread once the commit is done and its locks are
// given back.
int Checkpointer::on_commit(void* self, sqlite3* db, const char* schema, int log_pages) {
  auto& checkpointer = *static_cast<Checkpointer*>(self);
  checkpointer.commits_.fetch_add(1, std::memory_order_release);
  if (!checkpointer.conn_) {
    // No connection of its own: the copy SQLite's own hook would make.
    if (log_pages >= kLogPages) (void)sqlite3_wal_checkpoint(db, schema);
  } else if (log_pages >= kLongLogPages)
    checkpointer.copy_and_wait();
  else if (log_pages >= kLogPages)
    checkpointer.wake();
  return SQLITE_OK;
}

void Checkpointer::wake() {
  {
    std::lock_guard lock(mutex_);
    due_ = true;
  }
  woken_.notify_one();
}

void Checkpointer::copy_and_wait() {
  std::unique_lock lock(mutex_);
  due_ = true;
  const uint64_t after = begun_;
  woken_.notify_one();
  copied_.wait(lock, [&] { return ended_ > after || stopping_; });
}

void Checkpointer::run() {
  std::unique_lock lock(mutex_);
  while (true) {
    woken_.wait(lock, [&] { return due_ || stopping_; });
    if (stopping_) return;
    due_ = false;
    const uint64_t copy = ++begun_;
    lock.unlock();
    // Busy only while another connection copies or resets the log (the
    // shell, the fold at the end): the next long log wakes us again.
    const int rc = sqlite3_wal_checkpoint_v2(conn_.handle(), "main", SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    if (rc != SQLITE_OK && rc != SQLITE_BUSY)
      spdlog::warn("预写日志写回数据库失败：{}", sqlite3_errmsg(conn_.handle()));
    lock.lock();
    ended_ = copy;
    copied_.notify_all();
  }
}

store::Status truncate_log(sqlite::Connection& conn) {
  using Clock = std::chrono::steady_clock;
  // As long as the connection waits for a lock: its busy time.
  int64_t busy_ms = 0;
  {
    sqlite::Statement busy = TRY(sqlite::Statement::prepare(conn, "PRAGMA busy_timeout"));
    if (TRY(busy.step())) busy_ms = TRY(busy.get_i64(0));
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(busy_ms);
  while (true) {
    const int rc = sqlite3_wal_checkpoint_v2(conn.handle(), "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    if (rc == SQLITE_OK) return {};
    if (rc != SQLITE_BUSY || Clock::now() >= deadline)
      return std::unexpected(store::StoreError::database(rc, sqlite3_errmsg(conn.handle())));
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace tamrisk::pool
