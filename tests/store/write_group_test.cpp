#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "store/pool.h"
#include "store/tasks.h"
#include "support/test_store.h"
#include "store/tasks_fixture.h"

namespace tamrisk::pool {
namespace {

using tamrisk::testing::TempStore;
using Clock = std::chrono::steady_clock;

void make_table(TempStore& db) {
  auto conn = db.write();
  ASSERT_TRUE(conn->exec("CREATE TABLE w (id TEXT PRIMARY KEY);"
                         "CREATE TABLE parent (id TEXT PRIMARY KEY);"
                         "CREATE TABLE child (parent TEXT REFERENCES parent(id) "
                         "DEFERRABLE INITIALLY DEFERRED);"));
}

Status insert(PooledConn& conn, const std::string& id) {
  TRY(sqlite::run(conn.conn(), "INSERT INTO w (id) VALUES (?1)", id));
  return {};
}

int64_t scalar(sqlite::Connection& conn, const std::string& sql) {
  auto stmt = sqlite::Statement::prepare(conn, sql).value();
  EXPECT_TRUE(stmt.step().value());
  return stmt.get_i64(0).value();
}

int64_t rows_named(sqlite::Connection& conn, const std::string& id) {
  auto stmt = sqlite::Statement::prepare(conn, "SELECT COUNT(*) FROM w WHERE id = ?1").value();
  EXPECT_TRUE(stmt.bind(1, id));
  EXPECT_TRUE(stmt.step().value());
  return stmt.get_i64(0).value();
}

struct Outcome {
  bool ok = false;
  std::string error;
  bool thrown = false;
  int64_t seen_after = -1;  // the row, read on a read connection right after the call returned
};

// Runs `works` as one group: the write connection is held elsewhere until
// all of them wait for it, so that whoever gets it next takes them all. Each
// thread reads its row back on a read connection as soon as its call returns.
std::vector<Outcome> run_as_one_group(TempStore& db, const std::vector<GroupedWrite>& works,
                                      const std::vector<std::string>& ids) {
  std::vector<Outcome> outcomes(works.size());
  std::atomic<int> returned{0};
  std::optional<PooledConn> held = db.write();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < works.size(); ++i)
    threads.emplace_back([&, i] {
      try {
        Status status = write_grouped(db.store, works[i]);
        outcomes[i].ok = status.has_value();
        if (!status) outcomes[i].error = status.error().full_text();
      } catch (const std::runtime_error&) {
        outcomes[i].thrown = true;
      }
      ++returned;
      auto reader = db.read();
      outcomes[i].seen_after = rows_named(reader.conn(), ids[i]);
    });
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (pool_stats(*db.store.write).waiting_writes < works.size() && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(returned.load(), 0);
  held.reset();
  for (auto& t : threads) t.join();
  return outcomes;
}

GroupedWrite writes(const std::string& id) {
  return [id](PooledConn& conn) { return insert(conn, id); };
}

TEST(WriteGroups, AFailedWriteRollsBackOnlyItsOwnWork) {
  struct Case {
    const char* name;
    GroupedWrite work;
    bool throws;
  };
  const Case cases[] = {
      {"answers an error", [](PooledConn& conn) -> Status {
         TRY_STATUS(insert(conn, "failing"));
         return std::unexpected(store::StoreError::message("refused"));
       }, false},
      {"has a statement fail", [](PooledConn& conn) -> Status {
         TRY_STATUS(insert(conn, "failing"));
         return insert(conn, "failing");  // already there
       }, false},
      {"throws", [](PooledConn& conn) -> Status {
         if (auto ok = insert(conn, "failing"); !ok) return ok;
         throw std::runtime_error("handler fault");
       }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempStore db;
    make_table(db);
    const uint64_t commits_before = pool_stats(*db.store.write).group_commits;
    auto outcomes = run_as_one_group(db, {writes("first"), c.work, writes("last")},
                                      {"first", "failing", "last"});
    EXPECT_TRUE(outcomes[0].ok) << outcomes[0].error;
    EXPECT_TRUE(outcomes[2].ok) << outcomes[2].error;
    EXPECT_FALSE(outcomes[1].ok);
    EXPECT_EQ(outcomes[1].thrown, c.throws);
    EXPECT_EQ(outcomes[0].seen_after, 1);
    EXPECT_EQ(outcomes[1].seen_after, 0);
    EXPECT_EQ(outcomes[2].seen_after, 1);
    EXPECT_EQ(pool_stats(*db.store.write).group_commits, commits_before + 1);
  }
}

TEST(WriteGroups, ATransactionInsideAWriteIsASavepointOfIt) {
  TempStore db;
  make_table(db);
  GroupedWrite partly_undone = [](PooledConn& conn) -> Status {
    TRY_STATUS(insert(conn, "kept"));
    {
      auto tx = TRY(sqlite::Transaction::begin(conn.conn()));
      TRY_STATUS(insert(conn, "dropped"));
    }  // not committed: undone
    auto tx = TRY(sqlite::Transaction::begin(conn.conn()));
    TRY_STATUS(insert(conn, "committed"));
    return tx.commit();
  };
  auto outcomes = run_as_one_group(db, {writes("first"), partly_undone}, {"first", "kept"});
  EXPECT_TRUE(outcomes[0].ok && outcomes[1].ok) << outcomes[0].error << outcomes[1].error;
  auto reader = db.read();
  for (const char* id : {"first", "kept", "committed"}) EXPECT_EQ(rows_named(reader.conn(), id), 1) << id;
  EXPECT_EQ(rows_named(reader.conn(), "dropped"), 0);
}

TEST(WriteGroups, AWriteThatStartsAnotherIsRefusedInsteadOfWaitingForItself) {
  // Both ways of asking for the write connection again: another grouped
  // write, and a plain borrow.
  const std::function<Status(TempStore&)> nested[] = {
      [](TempStore& db) { return write_grouped(db.store, writes("inner")); },
      [](TempStore& db) -> Status {
        auto conn = TRY(write_conn(db.store));
        return insert(conn, "inner");
      },
  };
  for (const auto& ask_again : nested) {
    TempStore db;
    make_table(db);
    Status inner;
    const auto started = Clock::now();
    Status outer = write_grouped(db.store, [&](PooledConn& conn) -> Status {
      TRY_STATUS(insert(conn, "outer"));
      inner = ask_again(db);
      return {};
    });
    EXPECT_TRUE(outer);
    EXPECT_FALSE(inner);
    // Refused at once, not after the pool's wait ran out.
    if (!inner) {
      EXPECT_EQ(inner.error().full_text().find("timed out"), std::string::npos);
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(2));
    auto reader = db.read();
    EXPECT_EQ(rows_named(reader.conn(), "outer"), 1);
    EXPECT_EQ(rows_named(reader.conn(), "inner"), 0);
  }
}

TEST(WriteGroups, AFailedCommitFailsEveryWriteItHeld) {
  TempStore db;
  make_table(db);
  // A dangling reference of a deferred key is only refused by the commit.
  GroupedWrite dangling = [](PooledConn& conn) -> Status {
    TRY_STATUS(insert(conn, "dangling"));
    TRY(sqlite::run(conn.conn(), "INSERT INTO child (parent) VALUES ('nobody')"));
    return {};
  };
  auto outcomes = run_as_one_group(db, {writes("first"), dangling, writes("last")},
                                    {"first", "dangling", "last"});
  for (const Outcome& o : outcomes) {
    EXPECT_FALSE(o.ok);
    EXPECT_EQ(o.seen_after, 0);
  }
  EXPECT_NE(outcomes[0].error.find("FOREIGN KEY"), std::string::npos) << outcomes[0].error;
  // The connection is usable again, outside any transaction.
  EXPECT_TRUE(write_grouped(db.store, writes("after")));
  auto conn = db.write();
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(rows_named(conn.conn(), "after"), 1);
}

// Another connection to the file (a second program, the sqlite3 shell)
// takes the lock for a moment after a write has read and before it writes.
// The write waits its busy time for the lock instead of failing at once: the
// write connection holds the lock from the start of its transaction, so the
// other one is the one that waits.
TEST(WriteGroups, AnotherConnectionTakingTheLockMidWriteDoesNotFailTheWrite) {
  TempStore db;
  make_table(db);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open_v2(db.path.c_str(), &other, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  sqlite3_busy_timeout(other, 5000);
  const std::vector<std::string> ways = {"grouped", "one by one"};
  for (const std::string& way : ways) {
    SCOPED_TRACE(way);
    std::atomic<bool> other_locked{false};
    std::thread taker;
    auto work = [&](PooledConn& conn) -> Status {
      (void)rows_named(conn.conn(), way);  // the transaction has read
      taker = std::thread([&] {
        if (sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return;
        other_locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
      });
      for (auto until = Clock::now() + std::chrono::milliseconds(200); !other_locked && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return insert(conn, way);
    };
    Status status;
    if (way == "grouped") {
      status = write_grouped(db.store, work);
    } else {
      auto conn = write_conn(db.store);
      ASSERT_TRUE(conn);
      auto transaction = sqlite::Transaction::begin(conn->conn());
      ASSERT_TRUE(transaction);
      status = work(*conn);
      if (status) status = transaction->commit();
    }
    taker.join();
    EXPECT_TRUE(status) << status.error().full_text();
    auto read = db.read();
    EXPECT_EQ(rows_named(read.conn(), way), 1);
  }
  sqlite3_close_v2(other);
}

TEST(WriteGroups, ManyWritersEachSeeTheirWriteOnceAnswered) {
  TempStore db;
  make_table(db);
  std::atomic<int> unseen{0};
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int n = 0; n < 25; ++n) {
        const std::string id = std::to_string(t) + "-" + std::to_string(n);
        if (!write_grouped(db.store, writes(id))) ++failed;
        auto reader = db.read();
        if (rows_named(reader.conn(), id) != 1) ++unseen;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(unseen.load(), 0);
  auto conn = db.write();
  auto count = sqlite::Statement::prepare(conn.conn(), "SELECT COUNT(*) FROM w").value();
  ASSERT_TRUE(count.step().value());
  EXPECT_EQ(count.get_i64(0).value(), 200);
}

// The index of the tasks' texts takes a group's rows in one write, before
// the group's commit returns: written a statement at a time, each row made
// a segment of the index of its own.
TEST(WriteGroups, AGroupsTaskTextsReachTheSearchIndexInOneWrite) {
  TempStore db;
  make_table(db);
  std::vector<GroupedWrite> works;
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) {
    ids.push_back("task-" + std::to_string(i));
    works.push_back([id = ids.back()](PooledConn& conn) -> Status {
      TRY_STATUS(tasks::insert(conn, testing::make_task(id, "周会纪要 " + id, testing::kNow)));
      return {};
    });
  }
  auto index_rows = [&] {
    auto reader = db.read();
    return scalar(reader.conn(), "SELECT COUNT(*) FROM task_text_data");
  };
  const int64_t rows_before = index_rows();
  for (const Outcome& outcome : run_as_one_group(db, works, ids)) EXPECT_TRUE(outcome.ok) << outcome.error;
  auto reader = db.read();
  auto found = tasks::search(reader, "会纪要", 50);
  ASSERT_TRUE(found) << found.error().full_text();
  EXPECT_EQ(found->size(), ids.size());
  EXPECT_EQ(scalar(reader.conn(), "SELECT COUNT(*) FROM task_text WHERE task_text MATCH '\"会纪要\"'"), 8);
  EXPECT_EQ(scalar(reader.conn(), "SELECT COUNT(*) FROM task_text_queue"), 0);
  EXPECT_EQ(index_rows() - rows_before, 1) << "one segment of the index for the whole group";
}

}  // namespace
}  // namespace tamrisk::pool
