/*
 * Drives the schema migrations against a fresh SQLite file for each test. Most tests stop the
 * database at an older version, plant rows that fit the schema of that moment, let migrate() run
 * on to the newest version and then read the result back with plain SQL. What they check about one
 * version must therefore still hold after the later ones have run. The table schema_version
 * carries the state between the steps: it has one row for each version applied, and the next run
 * decides from it what is left to do.
 */
#include "store/migrate.h"

#include <gtest/gtest.h>

#include "store/pool.h"
#include "support/test_store.h"

namespace tamrisk::pool {
namespace {

using tamrisk::testing::LogCapture;
using tamrisk::testing::TempDir;

// Reads the first column of the first row. The query must give a row, as the expectation does not
// stop the function from reading on. COUNT(*) always gives one, so no match reads as 0.
int64_t scalar(sqlite::Connection& conn, const char* sql) {
  auto stmt = sqlite::Statement::prepare(conn, sql).value();
  EXPECT_TRUE(stmt.step().value()) << sql;
  return stmt.get_i64(0).value();
}

// Keeps SQL NULL apart from an empty text by answering nullopt for it. As with scalar, a query
// without a row fails the expectation.
std::optional<std::string> opt_text(sqlite::Connection& conn, const char* sql) {
  auto stmt = sqlite::Statement::prepare(conn, sql).value();
  EXPECT_TRUE(stmt.step().value()) << sql;
  return stmt.get_opt_text(0).value();
}

// A bare connection with the write settings, as the write pool would hand out.
struct Db : ::testing::Test {
  // A fatal failure in here makes gtest skip the test body, so the tests can rely on an open
  // connection that has its settings.
  void SetUp() override {
    conn = sqlite::Connection::open((dir / "tamrisk.db").string(), open_flags()).value();
    ASSERT_TRUE(init_write_connection(conn));
  }
  // Brings the database to `version` the way an older program would have.
  void migrate_to(int64_t version) {
    // Versions count from 1 and the list from 0, so first(20) holds versions 1 to 20. Called again
    // with a higher version it adds just the ones between. A failed ASSERT leaves only this
    // helper, and the test body goes on.
    ASSERT_TRUE(run_migrations(conn, migrations().first(static_cast<size_t>(version)), version));
  }
  // Declared before the connection, so it is destroyed after it: the database file is closed
  // before its directory goes.
  TempDir dir;
  sqlite::Connection conn;
};

TEST_F(Db, EmptyFileGetsEveryVersionInOrderWithItsTime) {
  LogCapture log;
  ASSERT_TRUE(migrate(conn));
  auto rows = sqlite::Statement::prepare(conn, "SELECT version, applied_at FROM schema_version").value();
  size_t applied = 0;
  while (rows.step().value()) {
    // Guards the index below, as a row too many would read past the end of the list.
    ASSERT_LT(applied, migrations().size());
    EXPECT_EQ(rows.get_i64(0).value(), migrations()[applied++].version);
    EXPECT_GT(rows.get_i64(1).value(), 0);
  }
  EXPECT_EQ(applied, migrations().size());
  // The text stops at the "v", so it counts the lines of all versions, while the next check wants
  // the newest version named once.
  EXPECT_EQ(log.count("info schema 已迁移到 v"), migrations().size());
  EXPECT_EQ(log.count("schema 已迁移到 v" + std::to_string(SCHEMA_VERSION)), 1u);
}

TEST_F(Db, CurrentDatabaseIsLeftAsItIs) {
  ASSERT_TRUE(migrate(conn));
  // Starts after the first run, so it holds only what the second run logs, which must be nothing.
  LogCapture log;
  ASSERT_TRUE(migrate(conn));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM schema_version"), std::ssize(migrations()));
  EXPECT_EQ(log.lines().size(), 0u);
}

TEST_F(Db, OlderDatabaseRunsOnlyTheMissingVersions) {
  migrate_to(20);
  // Marks the twenty old rows with a time that no real run would write. Rows still at 7 were left
  // alone, and the lowest version with another time shows where the run began, here 21.
  ASSERT_TRUE(conn.exec("UPDATE schema_version SET applied_at = 7;"));
  ASSERT_TRUE(migrate(conn));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM schema_version"), std::ssize(migrations()));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM schema_version WHERE applied_at = 7"), 20);
  EXPECT_EQ(scalar(conn, "SELECT MIN(version) FROM schema_version WHERE applied_at <> 7"), 21);
  EXPECT_EQ(query_schema_version(conn).value(), SCHEMA_VERSION);
}

TEST_F(Db, NewerDatabaseIsRefusedWithoutAChange) {
  migrate_to(3);
  // The one planted row is enough to make the database count as newer, although the versions from
  // 4 up were never applied.
  const int64_t newer = SCHEMA_VERSION + 1;
  const std::string insert = "INSERT INTO schema_version VALUES (" + std::to_string(newer) + ", 1);";
  ASSERT_TRUE(conn.exec(insert.c_str()));
  auto result = migrate(conn);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().full_text(),
            "数据库 schema 版本是 " + std::to_string(newer) + "，本程序只支持 " +
                std::to_string(SCHEMA_VERSION) +
                "。请升级程序，不要用旧版本打开新库 —— 静默运行会导致数据损坏。");
  EXPECT_EQ(result.error().full_text(), schema_too_new_error(newer).full_text());
  // Three rows from migrate_to plus the planted one: the refusal comes before any version is run.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM schema_version"), 4);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'task_participant'"), 0);
}

TEST_F(Db, FailingBatchLeavesNothingOfItsVersion) {
  // Version 2 creates a table, changes a row, then fails on its last statement.
  const Migration list[] = {
      {1, "CREATE TABLE a (x); INSERT INTO a VALUES (1);"},
      {2, "CREATE TABLE b (y); UPDATE a SET x = 2; INSERT INTO missing VALUES (1);"},
      {3, "CREATE TABLE c (z);"},
  };
  // Each version is its own transaction. Version 1 stays, version 2 is rolled back as a whole, so
  // x is 1 again and table b is gone, and version 3 is not tried after the failure.
  auto result = run_migrations(conn, list, 3);
  ASSERT_FALSE(result);
  // The short text names the step that failed, the full text adds the cause given by SQLite.
  EXPECT_EQ(result.error().short_text(), "应用迁移 v2 失败");
  EXPECT_EQ(result.error().full_text(), "应用迁移 v2 失败: no such table: missing");
  // A transaction left open would make the next run fail when it begins its own.
  EXPECT_FALSE(conn.in_transaction());
  EXPECT_EQ(query_schema_version(conn).value(), 1);
  EXPECT_EQ(scalar(conn, "SELECT x FROM a"), 1);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('b', 'c')"), 0);

  // Mended, the next run picks up at version 2.
  const Migration mended[] = {list[0], {2, "CREATE TABLE b (y);"}, list[2]};
  // This passes only if version 1 is skipped, since table a exists, and if the failed version 2
  // left no table b behind.
  ASSERT_TRUE(run_migrations(conn, mended, 3));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM schema_version"), 3);
}

TEST_F(Db, UnreadableVersionRetriesFromTheStartAndStopsAtTheFirstAlter) {
  migrate_to(37);
  // The version cannot be read: a text stands where an integer must.
  ASSERT_TRUE(conn.exec("DELETE FROM schema_version; INSERT INTO schema_version VALUES ('x', 1);"));
  ASSERT_FALSE(query_schema_version(conn));
  // With no readable version the run starts at version 1, which goes through on the existing
  // tables and commits its row. Version 2 then fails on what is already there, so the error names
  // v2.
  auto result = migrate(conn);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().short_text(), "应用迁移 v2 失败");
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM schema_version WHERE version = 1"), 1);
}

TEST_F(Db, Version27SharesPrivateTasksAndCreditsTheEarliestOwner) {
  migrate_to(26);
  // The rows rule out the wrong picks: late-owner comes first in insert order, and editor has the
  // earliest time, 50, but is no owner. Among the owners 100 is before 200, so early-owner is
  // credited.
  ASSERT_TRUE(conn.exec(
      "INSERT INTO user (id, email, display_name, password_hash, is_owner, created_at) VALUES"
      " ('late-owner', 'b@x', 'B', 'h', 1, 200), ('early-owner', 'a@x', 'A', 'h', 1, 100),"
      " ('editor', 'c@x', 'C', 'h', 0, 50);"
      "INSERT INTO task (id, title, status, origin, visibility, created_at, updated_at) VALUES"
      " ('t1', 'a', 'todo', 'me', 'private', 1, 1), ('t2', 'b', 'todo', 'me', 'public', 1, 1);"));
  ASSERT_TRUE(migrate(conn));
  EXPECT_EQ(opt_text(conn, "SELECT visibility FROM task WHERE id = 't1'"), "shared");
  EXPECT_EQ(opt_text(conn, "SELECT visibility FROM task WHERE id = 't2'"), "public");
  // Both tasks get the creator, whatever their visibility was.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM task WHERE created_by = 'early-owner'"), 2);
}

TEST_F(Db, Version27WithoutAnOwnerLeavesTheCreatorEmpty) {
  migrate_to(26);
  // There is no user at all, so nobody can be credited. The insert names no visibility either, and
  // the task still ends as shared.
  ASSERT_TRUE(conn.exec(
      "INSERT INTO task (id, title, status, origin, created_at, updated_at) VALUES"
      " ('t1', 'a', 'todo', 'me', 1, 1);"));
  ASSERT_TRUE(migrate(conn));
  EXPECT_EQ(opt_text(conn, "SELECT created_by FROM task"), std::nullopt);
  EXPECT_EQ(opt_text(conn, "SELECT visibility FROM task"), "shared");
}

TEST_F(Db, Version29EndsEverySession) {
  migrate_to(28);
  // The session row is given without column names, so its four values must match the table as it
  // stands at version 28.
  ASSERT_TRUE(conn.exec(
      "INSERT INTO user (id, email, display_name, password_hash, created_at) VALUES ('u', 'a@x', 'A', 'h', 1);"
      "INSERT INTO session VALUES ('tok', 'u', 1, 2);"));
  ASSERT_TRUE(migrate(conn));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM session"), 0);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM user"), 1);
}

TEST_F(Db, Version32GivesOwnersTheOwnerRoleAndEveryoneElseEditor) {
  migrate_to(31);
  // One user for each value of is_owner, the column from which the role is derived.
  ASSERT_TRUE(conn.exec(
      "INSERT INTO user (id, email, display_name, password_hash, is_owner, created_at) VALUES"
      " ('o', 'o@x', 'O', 'h', 1, 1), ('e', 'e@x', 'E', 'h', 0, 2);"));
  ASSERT_TRUE(migrate(conn));
  EXPECT_EQ(opt_text(conn, "SELECT role FROM user WHERE id = 'o'"), "owner");
  EXPECT_EQ(opt_text(conn, "SELECT role FROM user WHERE id = 'e'"), "editor");
}

TEST_F(Db, Version38IndexesTheTextOfTheLiveTasksOnly) {
  migrate_to(37);
  // Both tasks have the same text and differ only in deleted_at, so a count of 1 below shows that
  // the deleted one was left out.
  ASSERT_TRUE(conn.exec(
      "INSERT INTO task (id, title, note, status, origin, created_at, updated_at, deleted_at) VALUES"
      " ('live', '周会纪要', 'Budget', 'todo', 'me', 1, 1, NULL),"
      " ('gone', '周会纪要', 'Budget', 'todo', 'me', 1, 1, 5);"));
  // Up to the version whose triggers still wrote the index themselves.
  migrate_to(40);
  // The phrase starts in the middle of 周会纪要, so the index must find parts of a word. The next
  // query finds "Budget" by its lower-case form.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM task_text WHERE task_text MATCH '\"会纪要\"'"), 1);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM task_text WHERE task_text MATCH '\"budget\"'"), 1);
  EXPECT_EQ(opt_text(conn, "SELECT id FROM task WHERE rowid = (SELECT rowid FROM task_text WHERE "
                           "task_text MATCH '\"budget\"')"),
            "live");
  // Later writes keep it: the old text leaves it as the new one comes in.
  ASSERT_TRUE(conn.exec("UPDATE task SET note = 'Plan' WHERE id = 'live';"
                        "UPDATE task SET deleted_at = NULL WHERE id = 'gone';"));
  // The hit for "budget" is now the restored task, as the live one has moved to "Plan". Both
  // titles are indexed, hence 2 for 会纪要.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM task_text WHERE task_text MATCH '\"budget\"'"), 1);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM task_text WHERE task_text MATCH '\"plan\"'"), 1);
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM task_text WHERE task_text MATCH '\"会纪要\"'"), 2);
}

TEST_F(Db, Version41KeepsWhatIsIndexedAndQueuesTheChangesInTheirOrder) {
  migrate_to(40);
  // Written at version 40, where the triggers still fill the index directly, so the text is in it
  // before version 41 comes.
  ASSERT_TRUE(conn.exec(
      "INSERT INTO task (id, title, note, status, origin, created_at, updated_at) VALUES"
      " ('live', '周会纪要', 'Budget', 'todo', 'me', 1, 1);"));
  ASSERT_TRUE(migrate(conn));
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM task_text WHERE task_text MATCH '\"budget\"'"), 1);
  ASSERT_TRUE(conn.exec(
      "UPDATE task SET note = 'Plan' WHERE id = 'live';"
      "INSERT INTO task (id, title, status, origin, created_at, updated_at, deleted_at) VALUES"
      " ('gone', 'x', 'todo', 'me', 1, 1, 5);"
      "INSERT INTO task (id, title, status, origin, created_at, updated_at) VALUES"
      " ('new', '新的', 'todo', 'me', 1, 1);"
      "UPDATE task SET deleted_at = 9 WHERE id = 'new';"));
  // An update queues the old text as a delete and then the new text as an add. A task inserted as
  // deleted queues nothing, and deleting one queues a delete alone. The command is NULL for an
  // add. Task "new" has an empty note, hence the blank at the end of its entries; a NULL note
  // would turn the whole entry into NULL, and group_concat would drop it.
  EXPECT_EQ(opt_text(conn, "SELECT group_concat(change, ' | ') FROM (SELECT COALESCE(command, 'add') "
                           "|| ' ' || (SELECT id FROM task WHERE rowid = task_rowid) || ' ' || title "
                           "|| ' ' || note AS change FROM task_text_queue ORDER BY seq)"),
            "delete live 周会纪要 Budget | add live 周会纪要 Plan | add new 新的  | delete new 新的 ");
  // Until the writer moves them, the index holds what it held.
  EXPECT_EQ(scalar(conn, "SELECT COUNT(*) FROM task_text WHERE task_text MATCH '\"budget\"'"), 1);
}

TEST_F(Db, Version39KeepsTheStoredBytesOfTheVersionsThereAlready) {
  migrate_to(38);
  ASSERT_TRUE(conn.exec(
      "INSERT INTO task (id, title, status, origin, created_at, updated_at) VALUES"
      " ('t', 'a', 'todo', 'me', 1, 1);"
      "INSERT INTO file (id, task_id, name, created_at) VALUES ('f', 't', 'a', 1);"
      "INSERT INTO file_version (id, file_id, blob_hash, size, created_at) VALUES"
      " ('v1', 'f', 'h1', 10, 1), ('v2', 'f', 'h1', 10, 2), ('v3', 'f', 'h2', 3, 3);"));
  ASSERT_TRUE(migrate(conn));
  // v1 and v2 share the blob h1, so its 10 bytes count once: 10 + 3 = 13, not 23. The new blob h3
  // then adds its 5, which makes 18.
  EXPECT_EQ(scalar(conn, "SELECT bytes FROM stored_bytes"), 13);
  ASSERT_TRUE(conn.exec("INSERT INTO file_version (id, file_id, blob_hash, size, created_at) "
                        "VALUES ('v4', 'f', 'h3', 5, 4);"));
  EXPECT_EQ(scalar(conn, "SELECT bytes FROM stored_bytes"), 18);
}

// migrate_to cuts the list by position and relies on this: the entry at index i must be version i
// + 1, without a gap.
TEST(Migrations, AreNumberedOneToSchemaVersionInOrder) {
  auto list = migrations();
  ASSERT_EQ(list.size(), static_cast<size_t>(SCHEMA_VERSION));
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(list[i].version, static_cast<int64_t>(i + 1));
}

}  // namespace
}  // namespace tamrisk::pool
