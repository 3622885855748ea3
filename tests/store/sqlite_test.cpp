/*
 * Runs the SQLite wrapper against real databases, in memory except where two connections must
 * share a file. A Connection hands out Statements, which are bound, stepped and read through
 * getters that check the storage class of a value. Statements return to their connection's cache
 * when they go out of scope, so the scopes and loop bodies in the cache tests are part of what is
 * tested. The transaction tests use scope in the same way: dropping a Transaction without a commit
 * undoes its work.
 */
#include "store/sqlite.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <vector>

namespace tamrisk::sqlite {
namespace {

// A plain ":memory:" database belongs to its connection alone, so every call gives an empty one
// that vanishes with the returned object.
Connection memory_db() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn) << conn.error().full_text();
  return std::move(*conn);
}

// One row holding one value of each storage class.
struct TypedRow : ::testing::Test {
  void SetUp() override {
    // The columns have no declared type, so SQLite applies no conversion on insert and every value
    // keeps the storage class it was written with.
    ASSERT_TRUE(db.exec("CREATE TABLE t (i, r, s, b, n);"
                        "INSERT INTO t VALUES (42, 2.5, 'text', x'00ff', NULL);"));
    auto prepared = Statement::prepare(db, "SELECT i, r, s, b, n FROM t");
    ASSERT_TRUE(prepared);
    stmt.emplace(std::move(*prepared));
    ASSERT_TRUE(stmt->step().value());
  }
  // Declared before the statement, so it is destroyed after it. The statement is optional because
  // it can be prepared only once SetUp has made the table.
  Connection db = memory_db();
  std::optional<Statement> stmt;
};

// Follows the order of the select list in SetUp; the values serve as column indexes.
enum Col { kInt, kReal, kText, kBlob, kNull };

TEST_F(TypedRow, IntegerReadsAcceptOnlyIntegerStorage) {
  EXPECT_EQ(stmt->get_i64(kInt).value(), 42);
  // SQLite's own column functions would convert silently, for example 2.5 to 2. The wrapper
  // reports a mismatch instead.
  for (int col : {kReal, kText, kBlob, kNull}) {
    auto got = stmt->get_i64(col);
    ASSERT_FALSE(got) << "column " << col;
    EXPECT_EQ(got.error().sqlite_code(), SQLITE_MISMATCH);
  }
  EXPECT_TRUE(stmt->get_bool(kInt).value());
  EXPECT_FALSE(stmt->get_bool(kText));
}

TEST_F(TypedRow, RealReadsAcceptIntegers) {
  EXPECT_DOUBLE_EQ(stmt->get_f64(kReal).value(), 2.5);
  EXPECT_DOUBLE_EQ(stmt->get_f64(kInt).value(), 42.0);
  EXPECT_FALSE(stmt->get_f64(kText));
  EXPECT_FALSE(stmt->get_f64(kNull));
}

TEST_F(TypedRow, TextReadsAcceptOnlyText) {
  EXPECT_EQ(stmt->get_text(kText).value(), "text");
  for (int col : {kInt, kReal, kBlob, kNull}) EXPECT_FALSE(stmt->get_text(col)) << col;
  // The length is given because the blob begins with a zero byte, at which a plain C string would
  // end.
  EXPECT_EQ(stmt->get_blob(kBlob).value(), std::string("\x00\xff", 2));
}

TEST_F(TypedRow, OptionalReadsGiveNothingForNullButStillCheckTheType) {
  // value() succeeds here and holds nullopt, which keeps a NULL apart from a failed read.
  EXPECT_EQ(stmt->get_opt_i64(kNull).value(), std::nullopt);
  EXPECT_EQ(stmt->get_opt_text(kNull).value(), std::nullopt);
  EXPECT_EQ(stmt->get_opt_f64(kNull).value(), std::nullopt);
  EXPECT_EQ(stmt->get_opt_i64(kInt).value(), 42);
  EXPECT_FALSE(stmt->get_opt_i64(kText));
  EXPECT_FALSE(stmt->get_opt_i64(kReal));
  EXPECT_EQ(stmt->get_opt_f64(kReal).value(), 2.5);
  EXPECT_EQ(stmt->get_opt_f64(kInt).value(), 42.0);
  EXPECT_FALSE(stmt->get_opt_f64(kText));
  EXPECT_FALSE(stmt->get_opt_text(kInt));
}

TEST(Statement, BindAllBindsInOrderAndOptionalsAsNull) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a, b, c, d);"));
  auto insert = Statement::prepare(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4)").value();
  ASSERT_TRUE(insert.bind_all(int64_t{7}, std::string("x"), std::optional<int64_t>{}, 1.5));
  EXPECT_EQ(insert.run().value(), 1);

  auto select = Statement::prepare(db, "SELECT a, b, c, d FROM t").value();
  ASSERT_TRUE(select.step().value());
  EXPECT_EQ(select.get_i64(0).value(), 7);
  EXPECT_EQ(select.get_text(1).value(), "x");
  EXPECT_TRUE(select.is_null(2));
  EXPECT_DOUBLE_EQ(select.get_f64(3).value(), 1.5);
  EXPECT_FALSE(select.step().value());
}

TEST(Statement, PrepareErrorCarriesTheDatabaseMessage) {
  Connection db = memory_db();
  auto bad = Statement::prepare(db, "SELECT * FROM missing");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().cause(), store::StoreError::Cause::Database);
  EXPECT_NE(bad.error().full_text().find("no such table: missing"), std::string::npos);
}

int64_t count_rows(Connection& db) {
  auto stmt = Statement::prepare(db, "SELECT COUNT(*) FROM t").value();
  EXPECT_TRUE(stmt.step().value());
  return stmt.get_i64(0).value();
}

// How often the statement behind `stmt` has run since it was compiled.
int runs(const Statement& stmt) { return sqlite3_stmt_status(stmt.handle(), SQLITE_STMTSTATUS_RUN, 0); }

TEST(StatementCache, ATextIsCompiledOnceAndComesBackWithoutItsBindings) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a);"));
  for (int i = 1; i <= 3; ++i) {
    auto insert = Statement::prepare(db, "INSERT INTO t VALUES (?1)").value();
    if (i < 3) {
      // The first two passes leave a value bound. If it stayed with the kept statement, the third
      // row would hold 2 instead of NULL.
      ASSERT_TRUE(insert.bind(1, int64_t{i}));  // the third binds nothing
    }
    EXPECT_EQ(insert.run().value(), 1);
    // The count reaches i only if each pass gets the same compiled statement back; a newly
    // compiled one would start again at 1.
    EXPECT_EQ(runs(insert), i);
  }
  auto select = Statement::prepare(db, "SELECT a FROM t ORDER BY rowid").value();
  std::vector<std::optional<int64_t>> seen;
  while (select.step().value()) seen.push_back(select.get_opt_i64(0).value());
  EXPECT_EQ(seen, (std::vector<std::optional<int64_t>>{1, 2, std::nullopt}));
  EXPECT_EQ(db.cached_statements(), 2u);  // the INSERT and the SELECT
}

TEST(StatementCache, ATextInUseGetsAStatementOfItsOwn) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);"));
  const char* sql = "SELECT a FROM t ORDER BY a";
  auto outer = Statement::prepare(db, sql).value();
  std::vector<std::pair<int64_t, int64_t>> pairs;
  while (outer.step().value()) {
    auto inner = Statement::prepare(db, sql).value();
    // Sharing the handle would let the inner loop move the outer cursor, and the four pairs below
    // would not come out.
    EXPECT_NE(inner.handle(), outer.handle());
    while (inner.step().value()) pairs.emplace_back(outer.get_i64(0).value(), inner.get_i64(0).value());
  }
  EXPECT_EQ(pairs, (std::vector<std::pair<int64_t, int64_t>>{{1, 1}, {1, 2}, {2, 1}, {2, 2}}));
  // Two statements were compiled for the text, but only one is kept.
  EXPECT_EQ(db.cached_statements(), 1u);
}

TEST(StatementCache, AStatementGivenBackMidwayHoldsNoSnapshot) {
  // A reader that kept its statement open would pin the log: the writer's
  // checkpoint could not reset it, and the reader would not see later commits.
  char folder[] = "/tmp/tamrisk-cache-XXXXXX";
  ASSERT_TRUE(mkdtemp(folder));
  const std::string path = std::string(folder) + "/db";
  Connection writer = Connection::open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE).value();
  Connection reader = Connection::open(path, SQLITE_OPEN_READWRITE).value();
  ASSERT_TRUE(writer.exec("PRAGMA journal_mode = WAL; CREATE TABLE t (a); INSERT INTO t VALUES (1), (2);"));
  for (int round = 0; round < 2; ++round) {
    {
      auto first = Statement::prepare(reader, "SELECT COUNT(*) FROM t").value();
      ASSERT_TRUE(first.step().value());
      // Round 0 sees the 2 original rows and round 1 sees 3. The statement was stepped once and
      // not run to its end before the scope closes and gives it back.
      EXPECT_EQ(first.get_i64(0).value(), 2 + round);
    }
    ASSERT_TRUE(writer.exec("INSERT INTO t VALUES (3)"));
    int log = -1, done = -1;
    // A truncating checkpoint needs the log free of readers, so SQLITE_OK shows that the returned
    // statement no longer holds its read transaction.
    EXPECT_EQ(sqlite3_wal_checkpoint_v2(writer.handle(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, &log, &done),
              SQLITE_OK);
  }
  std::filesystem::remove_all(folder);
}

TEST(StatementCache, KeptStatementsFollowSchemaChangesAndStayBounded) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (a); INSERT INTO t VALUES (1);"));
  EXPECT_EQ(Statement::prepare(db, "SELECT * FROM t").value().column_count(), 1);
  ASSERT_TRUE(db.exec("ALTER TABLE t ADD COLUMN b DEFAULT 2;"));
  auto again = Statement::prepare(db, "SELECT * FROM t").value();
  // SQLite notices a changed schema when a statement is stepped, so the columns are counted only
  // after this.
  ASSERT_TRUE(again.step().value());
  EXPECT_EQ(again.column_count(), 2);
  EXPECT_EQ(again.get_i64(1).value(), 2);

  EXPECT_FALSE(Statement::prepare(db, "SELECT * FROM nowhere"));
  for (int i = 0; i < 1000; ++i)
    ASSERT_TRUE(Statement::prepare(db, "SELECT " + std::to_string(i)).value().step().value());
  // The loop prepared 1000 different texts, and the cache must not have grown with them past its
  // limit.
  EXPECT_LE(db.cached_statements(), kCachedStatements);
}

TEST(Transaction, RollsBackWhenDroppedAndKeepsWhatWasCommitted) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (x);"));
  {
    auto tx = Transaction::begin(db).value();
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1);"));
    EXPECT_TRUE(db.in_transaction());
  }
  // Leaving the scope without a commit has rolled back the insert.
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count_rows(db), 0);

  {
    auto tx = Transaction::begin(db).value();
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1);"));
    ASSERT_TRUE(tx.commit());
  }
  EXPECT_FALSE(db.in_transaction());
  EXPECT_EQ(count_rows(db), 1);
}

TEST(Transaction, FailedCommitLeavesNoOpenTransaction) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("PRAGMA foreign_keys = ON;"
                      "CREATE TABLE p (id PRIMARY KEY);"
                      "CREATE TABLE c (p REFERENCES p(id) DEFERRABLE INITIALLY DEFERRED);"));
  auto tx = Transaction::begin(db).value();
  // The missing parent is accepted here because the constraint is deferred; it is checked at the
  // commit.
  ASSERT_TRUE(db.exec("INSERT INTO c VALUES ('nobody');"));
  EXPECT_FALSE(tx.commit());
  // SQLite itself leaves the transaction open when a commit fails on a deferred key, so commit()
  // has to end it.
  EXPECT_FALSE(db.in_transaction());
}

TEST(Transaction, NestedBeginFails) {
  Connection db = memory_db();
  auto outer = Transaction::begin(db).value();
  EXPECT_FALSE(Transaction::begin(db));
  // The refused begin must not roll back the outer transaction, which shares the connection.
  EXPECT_TRUE(db.in_transaction());
}

}  // namespace
}  // namespace tamrisk::sqlite
