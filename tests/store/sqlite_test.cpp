#include "store/sqlite.h"

#include <gtest/gtest.h>

namespace tamrisk::sqlite {
namespace {

Connection memory_db() {
  auto conn = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(conn) << conn.error().full_text();
  return std::move(*conn);
}

// One row holding one value of each storage class.
struct TypedRow : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(db.exec("CREATE TABLE t (i, r, s, b, n);"
                        "INSERT INTO t VALUES (42, 2.5, 'text', x'00ff', NULL);"));
    auto prepared = Statement::prepare(db, "SELECT i, r, s, b, n FROM t");
    ASSERT_TRUE(prepared);
    stmt.emplace(std::move(*prepared));
    ASSERT_TRUE(stmt->step().value());
  }
  Connection db = memory_db();
  std::optional<Statement> stmt;
};

enum Col { kInt, kReal, kText, kBlob, kNull };

TEST_F(TypedRow, IntegerReadsAcceptOnlyIntegerStorage) {
  EXPECT_EQ(stmt->get_i64(kInt).value(), 42);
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
  EXPECT_EQ(stmt->get_blob(kBlob).value(), std::string("\x00\xff", 2));
}

TEST_F(TypedRow, OptionalReadsGiveNothingForNullButStillCheckTheType) {
  EXPECT_EQ(stmt->get_opt_i64(kNull).value(), std::nullopt);
  EXPECT_EQ(stmt->get_opt_text(kNull).value(), std::nullopt);
  EXPECT_EQ(stmt->get_opt_f64(kNull).value(), std::nullopt);
  EXPECT_EQ(stmt->get_opt_i64(kInt).value(), 42);
  EXPECT_FALSE(stmt->get_opt_i64(kText));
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

TEST(Transaction, RollsBackWhenDroppedAndKeepsWhatWasCommitted) {
  Connection db = memory_db();
  ASSERT_TRUE(db.exec("CREATE TABLE t (x);"));
  {
    auto tx = Transaction::begin(db).value();
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES (1);"));
    EXPECT_TRUE(db.in_transaction());
  }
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
  ASSERT_TRUE(db.exec("INSERT INTO c VALUES ('nobody');"));
  EXPECT_FALSE(tx.commit());
  EXPECT_FALSE(db.in_transaction());
}

TEST(Transaction, NestedBeginFails) {
  Connection db = memory_db();
  auto outer = Transaction::begin(db).value();
  EXPECT_FALSE(Transaction::begin(db));
  EXPECT_TRUE(db.in_transaction());
}

}  // namespace
}  // namespace tamrisk::sqlite
