// The read connections' mapping of the database, through the file layer
// that keeps it while the file keeps its size: whatever the writer does to
// the file meanwhile (rows changed in place, the file grown by a
// checkpoint, shrunk by a vacuum), a reader answers what a plain read
// would, and a name that is no part of an address opens the right file.
#include "store/mapped_reads.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "store/checkpointer.h"
#include "store/pool.h"
#include "support/test_store.h"

namespace tamrisk::pool {
namespace {

using tamrisk::testing::TempDir;

int64_t scalar(sqlite::Connection& conn, const std::string& sql) {
  auto stmt = sqlite::Statement::prepare(conn, sql).value();
  EXPECT_TRUE(stmt.step().value()) << sql;
  return stmt.get_i64(0).value();
}

std::string vfs_of(sqlite::Connection& conn) {
  sqlite3_vfs* vfs = nullptr;
  EXPECT_EQ(sqlite3_file_control(conn.handle(), "main", SQLITE_FCNTL_VFS_POINTER, &vfs), SQLITE_OK);
  return vfs ? vfs->zName : "";
}

TEST(MappedReads, ReadersAnswerWhatTheFileHoldsAfterEveryKindOfWrite) {
  TempDir dir;
  // Characters an address would read otherwise.
  const std::string path = (dir / "a %20 b?c#d" / "tamrisk.db").string();
  StoreOptions options;
  options.protector = std::make_shared<platform::UserKeyProtector>(dir / "key");
  options.secrets = std::make_shared<keys::AppSecrets>();
  auto store = open_store(path, options);
  ASSERT_TRUE(store) << store.error().full_text();
  auto write = write_conn(*store).value();
  ASSERT_TRUE(write->exec("CREATE TABLE t (x INTEGER, pad TEXT);"));
  auto reader = read_conn(*store).value();
  EXPECT_EQ(vfs_of(reader.conn()), "tamrisk-mapped-reads");
  EXPECT_EQ(scalar(reader.conn(), "PRAGMA mmap_size"), 1073741824);
  EXPECT_NE(vfs_of(write.conn()), "tamrisk-mapped-reads");

  auto expect_sum = [&](const std::string& when) {
    EXPECT_EQ(scalar(reader.conn(), "SELECT COALESCE(SUM(x), 0) FROM t"),
              scalar(write.conn(), "SELECT COALESCE(SUM(x), 0) FROM t"))
        << when;
    EXPECT_EQ(scalar(reader.conn(), "SELECT COUNT(*) FROM t"),
              scalar(write.conn(), "SELECT COUNT(*) FROM t"))
        << when;
  };
  const std::string rows =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO t SELECT i, printf('%0500d', i) FROM n;";
  ASSERT_TRUE(write->exec(rows.c_str()));
  expect_sum("rows written");
  ASSERT_TRUE(truncate_log(write.conn()));
  expect_sum("the file grown");
  ASSERT_TRUE(write->exec("UPDATE t SET x = x * 3 WHERE x % 2 = 0;"));
  ASSERT_TRUE(truncate_log(write.conn()));
  expect_sum("rows changed in place");
  ASSERT_TRUE(write->exec(rows.c_str()));
  ASSERT_TRUE(write->exec(rows.c_str()));
  ASSERT_TRUE(truncate_log(write.conn()));
  expect_sum("the file grown again");
  ASSERT_TRUE(write->exec("DELETE FROM t WHERE x > 100; VACUUM;"));
  ASSERT_TRUE(truncate_log(write.conn()));
  expect_sum("the file shrunk");
  ASSERT_TRUE(write->exec(rows.c_str()));
  expect_sum("rows written after the shrink");
}

}  // namespace
}  // namespace tamrisk::pool
