#include "store/pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include "store/checkpointer.h"
#include "store/clock.h"
#include "store/mapped_reads.h"
#include "store/migrate.h"
#include "support/test_store.h"

namespace tamrisk::pool {
namespace {

using tamrisk::testing::LogCapture;
using tamrisk::testing::TempDir;
using tamrisk::testing::TempStore;

int64_t scalar(sqlite::Connection& conn, const char* sql) {
  auto stmt = sqlite::Statement::prepare(conn, sql).value();
  EXPECT_TRUE(stmt.step().value()) << sql;
  return stmt.get_i64(0).value();
}

std::string scalar_text(sqlite::Connection& conn, const char* sql) {
  auto stmt = sqlite::Statement::prepare(conn, sql).value();
  EXPECT_TRUE(stmt.step().value()) << sql;
  return stmt.get_text(0).value();
}

StoreOptions options_with(PoolOptions pool, const TempDir& dir) {
  StoreOptions options;
  options.pool = std::move(pool);
  options.protector = std::make_shared<platform::UserKeyProtector>(dir / "key");
  options.secrets = std::make_shared<keys::AppSecrets>();
  return options;
}

PoolOptions short_wait() {
  PoolOptions options;
  options.wait = std::chrono::milliseconds(200);
  return options;
}

TEST(ConnectionSettings, AreTheOneBatchOfFivePragmas) {
  EXPECT_EQ(std::string_view(kConnectionSettings).size(), 142u);
  EXPECT_EQ(std::string_view(kConnectionSettings).front(), '\n');
}

TEST(OpenStore, CreatesMissingFoldersAndAMigratedDatabase) {
  TempDir dir;
  std::string path = (dir / "a" / "b" / "tamrisk.db").string();
  auto store = open_store(path, options_with({}, dir));
  ASSERT_TRUE(store) << store.error().full_text();
  EXPECT_TRUE(std::filesystem::exists(path));
  auto conn = read_conn(*store).value();
  EXPECT_EQ(query_schema_version(conn.conn()).value(), SCHEMA_VERSION);
}

TEST(OpenStore, PathWithoutAFolderOpensInTheWorkingFolder) {
  TempDir dir;
  auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  auto store = open_store("plain.db", options_with({}, dir));
  std::filesystem::current_path(previous);
  ASSERT_TRUE(store) << store.error().full_text();
  EXPECT_TRUE(std::filesystem::exists(dir / "plain.db"));
}

TEST(OpenStore, UncreatableDataFolderIsReported) {
  TempDir dir;
  std::ofstream(dir / "file") << "x";
  auto store = open_store((dir / "file" / "sub" / "tamrisk.db").string(), options_with({}, dir));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().full_text().rfind("创建数据目录失败：", 0), 0u) << store.error().full_text();
}

TEST(OpenStore, UnopenableFileFailsTheWritePoolNamingTheLastError) {
  TempDir dir;
  std::filesystem::create_directory(dir / "tamrisk.db");  // a folder where the file should be
  PoolOptions quick_fill;
  quick_fill.fill_wait = std::chrono::milliseconds(200);
  auto store = open_store((dir / "tamrisk.db").string(), options_with(quick_fill, dir));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().short_text(), "建立写连接池失败");
  EXPECT_EQ(store.error().cause(), store::StoreError::Cause::Pool);
  EXPECT_EQ(store.error().cause_text().rfind("timed out waiting for connection: ", 0), 0u)
      << store.error().cause_text();
}

TEST(OpenStore, NewerDatabaseIsRefusedAndLeftUntouched) {
  TempDir dir;
  std::string path = (dir / "tamrisk.db").string();
  {
    auto raw = sqlite::Connection::open(path, open_flags()).value();
    const std::string newer =
        "CREATE TABLE schema_version (version INTEGER NOT NULL, applied_at INTEGER NOT NULL);"
        "INSERT INTO schema_version VALUES (" + std::to_string(SCHEMA_VERSION + 1) + ", 1);";
    ASSERT_TRUE(raw.exec(newer.c_str()));
  }
  auto store = open_store(path, options_with({}, dir));
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error().full_text(),
            "数据库迁移失败: 数据库 schema 版本是 " + std::to_string(SCHEMA_VERSION + 1) + "，本程序只支持 " +
                std::to_string(SCHEMA_VERSION) +
                "。请升级程序，不要用旧版本打开新库 —— 静默运行会导致数据损坏。");

  auto raw = sqlite::Connection::open(path, open_flags()).value();
  EXPECT_EQ(scalar(raw, "SELECT COUNT(*) FROM schema_version"), 1);
  EXPECT_EQ(scalar(raw, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'task'"), 0);
}

TEST(Connections, EveryConnectionCarriesTheSettings) {
  TempStore db;
  struct Case {
    const char* pragma;
    int64_t expected;
  };
  const Case cases[] = {
      {"PRAGMA synchronous", 1},     // NORMAL
      {"PRAGMA foreign_keys", 1},
      {"PRAGMA busy_timeout", 5000},
      {"PRAGMA temp_store", 2},      // MEMORY
  };
  auto write = db.write();
  auto read = db.read();
  for (sqlite::Connection* conn : {&write.conn(), &read.conn()}) {
    EXPECT_EQ(scalar_text(*conn, "PRAGMA journal_mode"), "wal");
    for (const Case& c : cases) EXPECT_EQ(scalar(*conn, c.pragma), c.expected) << c.pragma;
  }
  EXPECT_EQ(query_only_flag(write.conn()).value(), 0);
  EXPECT_EQ(query_only_flag(read.conn()).value(), 1);
}

TEST(Connections, EveryConnectionAnswersTheClockItsStoreWasOpenedWith) {
  domain::ManualClock clock(1'800'000'000'000);
  TempStore db(clock);
  EXPECT_EQ(store::now_ms(db.store), 1'800'000'000'000);
  {
    std::vector<PooledConn> readers;
    for (int i = 0; i < 3; ++i) readers.push_back(db.read());
    PooledConn writer = db.write();
    clock.advance(5);
    for (const PooledConn& conn : readers) EXPECT_EQ(store::now_ms(conn), 1'800'000'000'005);
    EXPECT_EQ(store::now_ms(writer), 1'800'000'000'005);
    EXPECT_EQ(store::now_ms(writer.conn()), 1'800'000'000'005);
  }
  // The migration, run on the write connection at opening, stamped its rows
  // with that clock too.
  auto conn = db.read();
  EXPECT_EQ(scalar(conn.conn(), "SELECT MIN(applied_at) FROM schema_version"), 1'800'000'000'000);
  // A store opened without one reads the system clock.
  TempStore plain;
  EXPECT_GT(store::now_ms(plain.read()), 1'700'000'000'000);
}

// Readers keep their map of the file while its size stays: a file that
// changed size with every checkpoint made every reader map it again.
TEST(Connections, TheDatabaseFileGrowsAndShrinksByWholeChunks) {
  TempStore db;
  auto write = db.write();
  auto file_size = [&] { return static_cast<int64_t>(std::filesystem::file_size(db.path)); };
  ASSERT_TRUE(write->exec(
      "CREATE TABLE t (pad TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO t SELECT printf('%02000d', i) FROM n;"));
  ASSERT_TRUE(truncate_log(write.conn()));
  EXPECT_EQ(file_size(), 2 * kFileChunkBytes);
  ASSERT_TRUE(write->exec("DELETE FROM t; VACUUM;"));
  ASSERT_TRUE(truncate_log(write.conn()));
  EXPECT_EQ(file_size(), kFileChunkBytes);
  EXPECT_EQ(scalar(write.conn(), "SELECT COUNT(*) FROM t"), 0);
}

// The commit that takes the log past its length leaves the copy into the
// file to the checkpointer's thread, which grows the file by whole chunks
// too; nobody here asks for a checkpoint.
TEST(Connections, TheLogIsCopiedIntoTheFileBesideTheWriterNotInItsCommit) {
  TempStore db;
  auto write = db.write();
  EXPECT_EQ(scalar(write.conn(), "PRAGMA wal_autocheckpoint"), 0);
  ASSERT_TRUE(write->exec(
      "CREATE TABLE t (pad TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) "
      "INSERT INTO t SELECT printf('%02000d', i) FROM n;"));
  auto file_size = [&] { return std::filesystem::file_size(db.path); };
  // The file grows a page at a time up to the chunk's end.
  for (int i = 0; i < 500 && file_size() < 2u * kFileChunkBytes; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_GE(file_size(), 2u * kFileChunkBytes);
  EXPECT_EQ(file_size() % kFileChunkBytes, 0u);
  auto read = db.read();
  EXPECT_EQ(scalar(read.conn(), "SELECT COUNT(*) FROM t"), 3000);
}

// A log that grows past its long bound is copied before the commit that
// took it there returns: commits in a steady stream would otherwise keep it
// from ever starting over.
TEST(Connections, ACommitThatLeavesALongLogWaitsForItsCopy) {
  TempStore db;
  auto write = db.write();
  ASSERT_TRUE(write->exec(
      "CREATE TABLE t (pad TEXT);"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000) "
      "INSERT INTO t SELECT printf('%02000d', i) FROM n;"));
  EXPECT_GE(std::filesystem::file_size(db.path), 20'000'000u);
  // The next write starts the log over (the file keeps its length).
  ASSERT_TRUE(write->exec("INSERT INTO t VALUES ('x');"));
  auto log = sqlite::Statement::prepare(write.conn(), "PRAGMA wal_checkpoint(PASSIVE)").value();
  ASSERT_TRUE(log.step().value());
  EXPECT_LT(log.get_i64(1).value(), 10);  // pages in the log
}

// Every commit of the writer moves the count once it is done, whichever way
// it was made; reads, and writes undone, leave it where it was.
TEST(Connections, TheWritersCommitsAreCountedOnceEachIsDone) {
  TempStore db;
  EXPECT_FALSE(writer_commits(Store{}));
  auto commits = [&] { return writer_commits(db.store).value(); };
  const uint64_t opened = commits();
  {
    auto read = db.read();
    EXPECT_EQ(scalar(read.conn(), "SELECT COUNT(*) FROM project"), 0);
  }
  EXPECT_EQ(commits(), opened);
  {
    auto write = db.write();
    ASSERT_TRUE(write->exec("INSERT INTO project (id, name, created_at) VALUES ('a', 'n', 1);"));
    EXPECT_EQ(commits(), opened + 1);
    ASSERT_TRUE(write->exec("BEGIN; INSERT INTO project (id, name, created_at) VALUES ('b', 'n', 1);"));
    EXPECT_EQ(commits(), opened + 1);
    ASSERT_TRUE(write->exec("COMMIT;"));
    EXPECT_EQ(commits(), opened + 2);
    ASSERT_TRUE(write->exec("BEGIN; INSERT INTO project (id, name, created_at) VALUES ('c', 'n', 1); ROLLBACK;"));
    EXPECT_EQ(commits(), opened + 2);
  }
  ASSERT_TRUE(write_grouped(db.store, [](PooledConn& conn) {
    return conn->exec("INSERT INTO project (id, name, created_at) VALUES ('d', 'n', 1);");
  }));
  EXPECT_EQ(commits(), opened + 3);
}

TEST(Connections, ReadConnectionRefusesWrites) {
  TempStore db;
  auto read = db.read();
  auto status = read->exec("INSERT INTO project (id, name, created_at) VALUES ('p', 'n', 1);");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().sqlite_code() & 0xff, SQLITE_READONLY);
  EXPECT_EQ(scalar(read.conn(), "SELECT COUNT(*) FROM project"), 0);
}

TEST(Connections, CommittedWritesAreSeenByReaders) {
  TempStore db;
  ASSERT_TRUE(db.write()->exec("INSERT INTO project (id, name, created_at) VALUES ('p', 'n', 1);"));
  auto read = db.read();
  EXPECT_EQ(scalar(read.conn(), "SELECT COUNT(*) FROM project"), 1);
}

TEST(Borrowing, SecondWriterTimesOutWhileTheFirstHoldsTheConnection) {
  TempStore db(short_wait());
  auto first = db.write();
  auto second = write_conn(db.store);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().full_text(), "取写连接失败: timed out waiting for connection");
}

TEST(Borrowing, SecondWriterProceedsOnceTheFirstGivesBack) {
  TempStore db;  // waits of 5 s: far longer than the hand-over below
  std::optional<PooledConn> first = db.write();
  std::atomic<bool> started{false};
  auto second = std::async(std::launch::async, [&] {
    started = true;
    return write_conn(db.store).has_value();
  });
  while (!started) std::this_thread::yield();
  first.reset();
  EXPECT_TRUE(second.get());
}

TEST(Borrowing, WithoutWaitingABorrowThatWouldWaitThrowsAtOnce) {
  TempStore db;  // waits of 5 s: a borrow that waited would show
  std::vector<PooledConn> held;
  {
    NoWaiting here;
    // An idle read connection is lent as usual.
    EXPECT_TRUE(read_conn(db.store));
    // The write connection never is, nor a grouped write queued.
    EXPECT_THROW((void)write_conn(db.store), WouldWait);
    EXPECT_THROW((void)write_grouped(db.store, [](PooledConn&) -> Status { return {}; }), WouldWait);
    // Nor is long work done.
    EXPECT_THROW(hand_over_long_work(), WouldWait);
    {
      NoWaiting nested;
    }
    while (pool_stats(*db.store.read).idle > 0) held.push_back(db.read());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW((void)read_conn(db.store), WouldWait);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
  }
  // Outside the scope a borrow waits again, here for one given back.
  auto given_back = std::async(std::launch::async, [&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    held.pop_back();
  });
  EXPECT_TRUE(read_conn(db.store));
  EXPECT_TRUE(write_conn(db.store));
  EXPECT_NO_THROW(hand_over_long_work());
  given_back.get();
}

TEST(Borrowing, ReassigningAHeldConnectionGivesTheOldOneBack) {
  TempStore db(short_wait());
  PooledConn first = db.write();
  sqlite3* handle = first.handle();
  first = db.read();  // the write connection must not be lost on the way
  auto again = write_conn(db.store);
  ASSERT_TRUE(again) << again.error().full_text();
  EXPECT_EQ(again->handle(), handle);
  EXPECT_EQ(pool_stats(*db.store.write).opened_total, 1u);
}

TEST(Borrowing, NinthReaderWaitsForOneOfTheEight) {
  // Long enough that a loaded machine still hands out the first eight and
  // the returned one; the ninth waits it out in full.
  PoolOptions options;
  options.wait = std::chrono::seconds(2);
  TempStore db(options);
  std::vector<PooledConn> held;
  for (int i = 0; i < 8; ++i) held.push_back(db.read());
  auto ninth = read_conn(db.store);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().short_text(), "取读连接失败");
  held.pop_back();
  EXPECT_TRUE(read_conn(db.store));
}

TEST(Borrowing, APoolReadyWithOneOpensMoreOnlyWhenBorrowersFindNoneIdle) {
  PoolOptions options;
  options.wait = std::chrono::seconds(2);
  options.ready_with = 1;
  TempStore db(options);
  EXPECT_EQ(pool_stats(*db.store.read).open, 1u);
  EXPECT_EQ(pool_stats(*db.store.write).open, 1u);
  // Borrowers one after another share the one connection.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scalar(db.read().conn(), "SELECT 1"), 1);
  EXPECT_EQ(pool_stats(*db.store.read).opened_total, 1u);
  // Borrowers holding connections at once grow the pool up to its eight.
  std::vector<PooledConn> held;
  for (int i = 0; i < 8; ++i) held.push_back(db.read());
  EXPECT_EQ(pool_stats(*db.store.read).open, 8u);
  auto ninth = read_conn(db.store);
  ASSERT_FALSE(ninth);
  EXPECT_EQ(ninth.error().short_text(), "取读连接失败");
  held.clear();
  PoolStats read = pool_stats(*db.store.read);
  EXPECT_EQ(read.idle, 8u);
  EXPECT_EQ(read.opened_total, 8u);
  // A connection opened on demand is a read connection like the first.
  EXPECT_EQ(query_only_flag(db.read().conn()).value(), 1);
}

TEST(Borrowing, ManyThreadsShareThePoolsWithoutLosingAConnection) {
  TempStore db;
  ASSERT_TRUE(db.write()->exec("CREATE TABLE hits (thread INTEGER, n INTEGER);"));
  constexpr int kThreads = 12;
  constexpr int kRounds = 40;
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int n = 0; n < kRounds; ++n) {
        if (n % 4 == 0) {
          auto conn = write_conn(db.store);
          if (!conn) {
            ++failures;
            continue;
          }
          auto insert = sqlite::Statement::prepare(conn->conn(), "INSERT INTO hits VALUES (?1, ?2)");
          if (!insert || !insert->bind_all(t, n) || !insert->run()) ++failures;
        } else {
          auto conn = read_conn(db.store);
          if (!conn || !conn->conn().exec("SELECT COUNT(*) FROM hits;")) ++failures;
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(scalar(db.read().conn(), "SELECT COUNT(*) FROM hits"), kThreads * kRounds / 4);
  PoolStats write = pool_stats(*db.store.write), read = pool_stats(*db.store.read);
  EXPECT_EQ(write.idle, 1u);
  EXPECT_EQ(read.idle, 8u);
  EXPECT_EQ(write.opened_total, 1u);
  EXPECT_EQ(read.opened_total, 8u);
}

TEST(Borrowing, ConnectionGivenBackInsideATransactionIsRolledBack) {
  TempStore db;
  LogCapture log;
  {
    auto conn = db.write();
    ASSERT_TRUE(conn->exec("BEGIN DEFERRED;"
                           "INSERT INTO project (id, name, created_at) VALUES ('p', 'n', 1);"));
  }
  EXPECT_EQ(log.count("归还的连接还在事务里，已回滚"), 1u);
  auto conn = db.write();
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(scalar(conn.conn(), "SELECT COUNT(*) FROM project"), 0);
  // The write lock went with the rollback: the next writer can commit.
  EXPECT_TRUE(conn->exec("INSERT INTO project (id, name, created_at) VALUES ('q', 'n', 1);"));
}

TEST(SelfCheck, SwitchesQueryOnlyOffOnTheWriteConnectionAndWarns) {
  TempStore db;
  ASSERT_TRUE(db.write()->exec("PRAGMA query_only = ON;"));
  LogCapture log;
  ASSERT_TRUE(check_write_conn(db.store));
  EXPECT_EQ(log.count("写连接带着 query_only=ON，已自动关掉（这是个 bug，请记一笔）"), 1u);
  EXPECT_EQ(query_only_flag(db.write().conn()).value(), 0);
  ASSERT_TRUE(check_write_conn(db.store));  // nothing left to switch: no second warning
  EXPECT_EQ(log.count("query_only=ON"), 1u);
}

TEST(Borrowing, ConnectionFailingTheTakeTimeCheckIsReplaced) {
  TempStore db;
  sqlite3* broken = nullptr;
  {
    auto conn = db.write();
    broken = conn.handle();
    // Every statement on this connection is interrupted from now on.
    sqlite3_progress_handler(broken, 1, [](void*) { return 1; }, nullptr);
  }
  LogCapture log;
  auto conn = db.write();
  EXPECT_NE(conn.handle(), broken);
  EXPECT_TRUE(conn->exec("SELECT 1;"));
  EXPECT_EQ(pool_stats(*db.store.write).opened_total, 2u);
  EXPECT_EQ(log.count("连接自检失败"), 1u);
}

// Init hooks that fail a set number of times, as a locked or busy file would.
std::atomic<int> failures_left{0};
Status flaky_init(sqlite::Connection& conn) {
  if (failures_left.fetch_sub(1) > 0)
    return std::unexpected(store::StoreError::database(SQLITE_BUSY, "database is locked"));
  return init_write_connection(conn);
}

TEST(BuildPool, RetriesFailedOpensInTheBackground) {
  TempDir dir;
  failures_left = 3;
  auto pool = build_pool((dir / "x.db").string(), 2, flaky_init, {});
  ASSERT_TRUE(pool) << pool.error().full_text();
  EXPECT_EQ(pool_stats(**pool).open, 2u);
}

TEST(BuildPool, GivesUpAfterTheFillWaitNamingTheLastError) {
  TempDir dir;
  failures_left = 1'000'000;
  PoolOptions options;
  options.fill_wait = std::chrono::milliseconds(300);
  auto pool = build_pool((dir / "x.db").string(), 1, flaky_init, options);
  ASSERT_FALSE(pool);
  EXPECT_EQ(pool.error().full_text(), "timed out waiting for connection: database is locked");
}

// A clock the test moves by hand, so connections age without waiting.
struct ManualClock {
  std::shared_ptr<std::atomic<int64_t>> minutes = std::make_shared<std::atomic<int64_t>>(0);
  std::function<std::chrono::steady_clock::time_point()> fn() const {
    return [m = minutes] {
      return std::chrono::steady_clock::time_point(std::chrono::minutes(m->load()));
    };
  }
};

TEST(Maintenance, ReplacesConnectionsPastTheirAgeOrIdleTime) {
  ManualClock clock;
  PoolOptions options;
  options.clock = clock.fn();
  options.maintenance_every = std::chrono::hours(24);  // only the passes the test runs
  TempStore db(options);

  struct Step {
    int64_t advance_minutes;
    bool replaced;
  };
  // 9 idle minutes: kept; 10: idle time-out. Then the connection is used
  // every 9 minutes, so only its age (30 minutes) retires it.
  const Step steps[] = {{9, false}, {10, true}, {9, false}, {9, false}, {9, false}, {3, true}};
  for (const Step& step : steps) {
    *clock.minutes += step.advance_minutes;
    size_t before = pool_stats(*db.store.write).opened_total;
    ASSERT_TRUE(run_maintenance(*db.store.write));
    PoolStats after = pool_stats(*db.store.write);
    EXPECT_EQ(after.opened_total, before + (step.replaced ? 1 : 0))
        << "at minute " << clock.minutes->load();
    EXPECT_EQ(after.open, 1u);
    { auto touch = db.write(); }  // resets the idle time, not the age
  }
}

TEST(Maintenance, ReadPoolKeepsAllEightOpen) {
  ManualClock clock;
  PoolOptions options;
  options.clock = clock.fn();
  options.maintenance_every = std::chrono::hours(24);
  TempStore db(options);
  *clock.minutes += 31;
  ASSERT_TRUE(run_maintenance(*db.store.read));
  PoolStats stats = pool_stats(*db.store.read);
  EXPECT_EQ(stats.open, 8u);
  EXPECT_EQ(stats.idle, 8u);
  EXPECT_EQ(stats.opened_total, 16u);
  // Replacements get the read settings too.
  auto conn = db.read();
  EXPECT_EQ(query_only_flag(conn.conn()).value(), 1);
}

TEST(Maintenance, BorrowedConnectionsAreLeftAlone) {
  ManualClock clock;
  PoolOptions options;
  options.clock = clock.fn();
  options.maintenance_every = std::chrono::hours(24);
  TempStore db(options);
  auto held = db.write();
  *clock.minutes += 60;
  ASSERT_TRUE(run_maintenance(*db.store.write));
  EXPECT_EQ(pool_stats(*db.store.write).opened_total, 1u);
  EXPECT_TRUE(held->exec("SELECT 1;"));
}

}  // namespace
}  // namespace tamrisk::pool
