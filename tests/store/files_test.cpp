/*
 * Checks saving, listing, measuring and exporting a task's files against a temporary store, with a
 * real database and real blob files on disk. The fixture gives each of its tests one task row and
 * one write connection, with db.data_dir as the root of both the blobs and the work folders. A
 * save stores the bytes as a blob found by their hash and adds a version row; lists, usage figures
 * and exports are then read back from those. Several tests also write rows or files by hand to
 * reach states a plain save does not leave behind.
 */
#include "store/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "store/blob.h"
#include "store/content_db_util.h"
#include "store/content_test_util.h"

namespace tamrisk::files {
namespace {

namespace stdfs = std::filesystem;
using testing_content::count_rows;
using testing_content::exec;
using testing_content::insert_task;
using testing_content::read_text;
using testing_content::write_text;

// gtest builds a fresh fixture for each test, so counts over whole tables and fixed ids such as
// "task-1" cannot clash between tests.
class FilesTest : public ::testing::Test {
 protected:
  // A file row refers to its task by foreign key, so saves to "task-1" would fail without this
  // row.
  void SetUp() override { insert_task(conn.conn(), "task-1"); }

  // Gives nullopt in two cases: the bytes equal the newest version, or the save failed. Only a
  // failure is also recorded against the test, so comparing the result with nullopt cannot hide an
  // error.
  std::optional<domain::FileVersion> save(const std::string& name, const std::string& bytes,
                                          int64_t at = 1000,
                                          std::optional<std::string> by = "user-1") {
    auto saved = save_version(conn.conn(), db.data_dir, "task-1", name, bytes, "note", by, at);
    if (!saved) ADD_FAILURE() << saved.error().full_text();
    return saved ? *saved : std::nullopt;
  }

  // Must stay above conn: members are built in order and destroyed in reverse, so the store exists
  // when write() is called and outlives the connection.
  testing::TempStore db;
  pool::PooledConn conn = db.write();
};

TEST_F(FilesTest, FirstSaveCreatesTheFileAndItsVersion) {
  // The blanks around the name are trimmed before it is stored, which is why the listing below
  // shows plain "report.txt".
  auto v = save("  report.txt\t", "hello", 1234, "user-9");
  ASSERT_TRUE(v);
  EXPECT_EQ(v->blob_hash, sha256_hex("hello"));
  EXPECT_EQ(v->size, 5);
  EXPECT_EQ(v->note, "note");
  EXPECT_EQ(v->created_at, 1234);
  EXPECT_EQ(v->created_by, "user-9");
  EXPECT_EQ(read_blob(db.data_dir, v->blob_hash).value(), "hello");

  auto listed = list_for_task(conn.conn(), "task-1").value();
  ASSERT_EQ(listed.size(), 1u);
  // 1234 appears twice because this save created both the file and its latest version; the final 1
  // is the version count.
  EXPECT_EQ(listed[0], (domain::TaskFile{v->file_id, "task-1", "report.txt", 1234, v->id, 5, 1234,
                                         "user-9", 1}));
  EXPECT_EQ(get_version(conn.conn(), v->id).value(), v);
  EXPECT_EQ(get_version(conn.conn(), "nope").value(), std::nullopt);
}

TEST_F(FilesTest, BlankNameWritesNothing) {
  // The third name mixes U+3000, the ideographic space (three bytes in UTF-8), with ASCII blanks,
  // so trimming has to know more than ASCII.
  for (const char* name : {"", "   ", "\xE3\x80\x80 \t"}) {
    auto saved = save_version(conn.conn(), db.data_dir, "task-1", name, "x", "", std::nullopt, 1);
    ASSERT_FALSE(saved) << name;
    EXPECT_EQ(saved.error().full_text(), "文件名不能为空");
  }
  EXPECT_EQ(count_rows(conn.conn(), "file"), 0);
  // Not even the blob folder appears: the name is refused before any bytes are stored, so a
  // refusal leaves no orphaned blob.
  EXPECT_FALSE(stdfs::exists(db.data_dir / "blobs"));
}

// A save is compared with the newest version only. Going back from "two" to "one" is therefore a
// new version, which shares the blob of the first but has its own id.
TEST_F(FilesTest, NewestContentAgainIsNoVersionButOlderContentIs) {
  auto v1 = save("a.txt", "one", 1);
  auto v2 = save("a.txt", "two", 2);
  EXPECT_EQ(save("a.txt", "two", 3), std::nullopt);
  auto v3 = save("a.txt", "one", 4);
  ASSERT_TRUE(v1 && v2 && v3);
  EXPECT_EQ(v3->blob_hash, v1->blob_hash);
  EXPECT_NE(v3->id, v1->id);
  auto versions = list_versions(conn.conn(), v1->file_id).value();
  ASSERT_EQ(versions.size(), 3u);
  EXPECT_EQ(versions[0].id, v3->id);
  EXPECT_EQ(versions[2].id, v1->id);
  EXPECT_EQ(list_for_task(conn.conn(), "task-1").value()[0].version_count, 3);
}

TEST_F(FilesTest, SameMillisecondTieGoesToTheLaterInsert) {
  // Both versions carry the instant 500, so created_at alone cannot order them and the order of
  // insertion has to decide.
  auto first = save("a.txt", "first", 500);
  auto second = save("a.txt", "second", 500);
  ASSERT_TRUE(first && second);
  auto versions = list_versions(conn.conn(), first->file_id).value();
  EXPECT_EQ(versions[0].id, second->id);
  EXPECT_EQ(list_for_task(conn.conn(), "task-1").value()[0].latest_version_id, second->id);
  // The save compares with the later one too.
  EXPECT_EQ(save("a.txt", "second", 500), std::nullopt);
  // "second" is the newest here, so the older "first" counts as a change even at the same instant.
  EXPECT_TRUE(save("a.txt", "first", 500));
}

TEST_F(FilesTest, FileWithoutVersionsListsWithNothingLatest) {
  // Written by hand, as a save creates a file together with its first version. The fields about
  // the latest version must then be empty and the count 0, rather than the file missing from the
  // list.
  exec(conn.conn(),
       "INSERT INTO file (id, task_id, name, created_at) VALUES ('f0', 'task-1', 'empty', 1)");
  auto listed = list_for_task(conn.conn(), "task-1").value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0], (domain::TaskFile{"f0", "task-1", "empty", 1, std::nullopt, std::nullopt,
                                         std::nullopt, std::nullopt, 0}));
}

TEST_F(FilesTest, UsageCountsEachContentOnceAtItsLargestSize) {
  EXPECT_EQ(task_usage_bytes(conn.conn(), "task-1").value(), 0);
  EXPECT_EQ(workspace_usage_bytes(conn.conn()).value(), 0);
  // Three distinct saves and one return to old content leave two blobs in task-1: "12345" with 5
  // bytes and "abc" with 3, hence 8.
  save("a.txt", "12345");
  save("b.txt", "12345");
  save("a.txt", "abc");
  save("a.txt", "12345");
  EXPECT_EQ(task_usage_bytes(conn.conn(), "task-1").value(), 8);
  insert_task(conn.conn(), "task-2");
  ASSERT_TRUE(save_version(conn.conn(), db.data_dir, "task-2", "c", "12345", "", std::nullopt, 1));
  ASSERT_TRUE(save_version(conn.conn(), db.data_dir, "task-2", "d", "xy", "", std::nullopt, 1));
  EXPECT_EQ(task_usage_bytes(conn.conn(), "task-2").value(), 7);
  // Not the sum of the tasks (8 + 7 = 15): "12345" is in both but counts once for the workspace,
  // so 5 + 3 + 2 = 10.
  EXPECT_EQ(workspace_usage_bytes(conn.conn()).value(), 10);
  EXPECT_EQ(task_usage_bytes(conn.conn(), "no-task").value(), 0);
}

// What the usage figure stands for, counted from every version.
int64_t counted_usage(sqlite::Connection& conn) {
  // The inner query takes the largest size per blob, the outer one adds them up. COALESCE turns
  // the NULL that SUM gives for an empty table into 0.
  auto stmt = sqlite::Statement::prepare(
      conn, "SELECT COALESCE(SUM(size), 0) FROM (SELECT MAX(size) AS size FROM file_version "
            "GROUP BY blob_hash)");
  EXPECT_TRUE(stmt && stmt->step().value_or(false));
  // A column that cannot be read gives -1, which no sum of the sizes used here can equal.
  return stmt->get_i64(0).value_or(-1);
}

TEST_F(FilesTest, TheKeptUsageFollowsEveryWriteOfTheVersions) {
  insert_task(conn.conn(), "task-2");
  exec(conn.conn(),
       "INSERT INTO file (id, task_id, name, created_at) VALUES ('f1', 'task-1', 'a', 1), "
       "('f2', 'task-2', 'b', 1)");
  // Rows by hand too: a blob named by versions of different sizes counts
  // once, at its largest, whichever of them comes or goes.
  const char* writes[] = {
      "INSERT INTO file_version (id, file_id, blob_hash, size, created_at) VALUES ('v1', 'f1', 'h1', 10, 1)",
      "INSERT INTO file_version (id, file_id, blob_hash, size, created_at) VALUES ('v2', 'f2', 'h1', 10, 1)",
      "INSERT INTO file_version (id, file_id, blob_hash, size, created_at) VALUES ('v3', 'f2', 'h1', 4, 1)",
      "INSERT INTO file_version (id, file_id, blob_hash, size, created_at) VALUES ('v4', 'f1', 'h1', 25, 1)",
      "INSERT INTO file_version (id, file_id, blob_hash, size, created_at) VALUES ('v5', 'f2', 'h2', 7, 1)",
      "DELETE FROM file_version WHERE id = 'v4'",
      "UPDATE file_version SET size = 30 WHERE id = 'v3'",
      "UPDATE file_version SET blob_hash = 'h3' WHERE id = 'v3'",
      "UPDATE file_version SET blob_hash = 'h2', size = 2 WHERE id = 'v1'",
      "DELETE FROM task WHERE id = 'task-2'",  // its files and versions go with it
      "DELETE FROM file_version",
  };
  // Compared after each write, since the last one empties the table and a final check alone would
  // see only 0. The expected figures run 10, 10, 10, 25, 32, 17, 37, 47, 47, 2, 0. Deleting v4,
  // for instance, lowers h1 from 25 back to 10, which with the 7 of h2 makes 17.
  for (const char* write : writes) {
    exec(conn.conn(), write);
    EXPECT_EQ(workspace_usage_bytes(conn.conn()).value(), counted_usage(conn.conn())) << write;
  }
  save("c.txt", "12345");
  save("c.txt", "abc");
  EXPECT_EQ(workspace_usage_bytes(conn.conn()).value(), 8);
}

TEST_F(FilesTest, TheUsageCheckMendsAFigureThatDisagreesWithTheVersions) {
  save("a.txt", "12345");
  // False means that the kept figure already agreed with the versions and nothing was changed.
  EXPECT_FALSE(repair_workspace_usage(conn.conn()).value());
  exec(conn.conn(), "UPDATE stored_bytes SET bytes = 999");
  // The wrong 999 comes back as it stands: a read trusts the kept row and does not recount, so
  // only the repair corrects it.
  EXPECT_EQ(workspace_usage_bytes(conn.conn()).value(), 999);
  EXPECT_TRUE(repair_workspace_usage(conn.conn()).value());
  EXPECT_EQ(workspace_usage_bytes(conn.conn()).value(), 5);
  // Without its row the figure is counted, and the check writes it again.
  exec(conn.conn(), "DELETE FROM stored_bytes");
  EXPECT_EQ(workspace_usage_bytes(conn.conn()).value(), 5);
  EXPECT_TRUE(repair_workspace_usage(conn.conn()).value());
  // A later save has to build on the row the repair wrote: 5 + 2 = 7, still in a single row.
  save("b.txt", "xy");
  EXPECT_EQ(workspace_usage_bytes(conn.conn()).value(), 7);
  EXPECT_EQ(count_rows(conn.conn(), "stored_bytes"), 1);
}

TEST_F(FilesTest, UnknownTaskFailsOnTheForeignKey) {
  // The failed save must leave neither a file row nor a version row behind, so a caller can try
  // again without clearing up.
  auto saved = save_version(conn.conn(), db.data_dir, "no-such-task", "a", "x", "", std::nullopt, 1);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().cause(), store::StoreError::Cause::Database);
  EXPECT_EQ(count_rows(conn.conn(), "file"), 0);
  EXPECT_EQ(count_rows(conn.conn(), "file_version"), 0);
}

TEST_F(FilesTest, RowReaderRefusesAColumnOfTheWrongType) {
  auto v = save("a.txt", "x");
  // SQLite stores text that does not look like a number even in an integer column, so such a row
  // can exist. The reader must report it as a database error and not take the size as 0.
  exec(conn.conn(), "UPDATE file_version SET size = 'big'");
  auto versions = list_versions(conn.conn(), v->file_id);
  ASSERT_FALSE(versions);
  EXPECT_EQ(versions.error().cause(), store::StoreError::Cause::Database);
}

TEST(WorkCopyName, LastComponentWithEitherSeparator) {
  // A trailing separator or "." is skipped, so "dir/" gives "dir" and "a/." gives "a". A last
  // component of ".." gives no name at all, since it would point out of the work folder.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"a.txt", "a.txt"},     {"dir/a.txt", "a.txt"}, {"dir\\a.txt", "a.txt"},
      {"dir/", "dir"},        {"a/.", "a"},           {"..", std::nullopt},
      {"a/..", std::nullopt}, {"/", std::nullopt},    {"", std::nullopt},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(work_copy_name(name), want) << name;
}

// The id becomes a folder name directly under the work folder, so separators and dots are refused;
// letters outside ASCII are refused too.
TEST(TaskFolderName, OnlyLettersDigitsUnderscoreAndHyphen) {
  EXPECT_TRUE(is_task_folder_name("0193a2b4-7c1d-7e2f-8a9b-0c1d2e3f4a5b"));
  EXPECT_TRUE(is_task_folder_name("A_z-9"));
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "a b", ".hidden", "任务"})
    EXPECT_FALSE(is_task_folder_name(bad)) << bad;
}

TEST_F(FilesTest, ExportWritesMissingAndStaleCopiesAndKeepsLocalEdits) {
  stdfs::path work = db.data_dir / "work" / "task-1";
  save("absent.txt", "new");
  save("current.txt", "same");
  // Two versions of one file let the export tell a stale copy from an edited one: "old" matches an
  // earlier version and may be replaced, while "my own edit" matches none and is kept.
  save("stale.txt", "old", 1);
  save("stale.txt", "fresh", 2);
  save("edited.txt", "stored");
  write_text(work / "current.txt", "same");
  write_text(work / "stale.txt", "old");
  write_text(work / "edited.txt", "my own edit");

  auto written = export_to_work_dir(conn.conn(), db.data_dir, "task-1");
  ASSERT_TRUE(written) << written.error().full_text();
  // Counts only the copies written: absent.txt and stale.txt. The second run below finds nothing
  // left to write and gives 0.
  EXPECT_EQ(*written, 2);
  EXPECT_EQ(read_text(work / "absent.txt"), "new");
  EXPECT_EQ(read_text(work / "current.txt"), "same");
  EXPECT_EQ(read_text(work / "stale.txt"), "fresh");
  EXPECT_EQ(read_text(work / "edited.txt"), "my own edit");
  EXPECT_EQ(export_to_work_dir(conn.conn(), db.data_dir, "task-1").value(), 0);

  // An independent copy: editing it in place must not reach the blob.
  struct stat st {};
  ASSERT_EQ(::stat((work / "absent.txt").c_str(), &st), 0);
  // A hard link to the blob would raise this count above 1, and the write below would then change
  // the stored content as well.
  EXPECT_EQ(st.st_nlink, 1u);
  write_text(work / "absent.txt", "changed in place");
  EXPECT_EQ(read_blob(db.data_dir, sha256_hex("new")).value(), "new");
}

TEST_F(FilesTest, ExportUsesTheLastComponentAndTheFirstFileWins) {
  // The first two names both come down to plan.txt and the third to no name, so one copy is
  // written, from the file created first.
  save("docs/plan.txt", "first", 1);
  save("other\\plan.txt", "second", 2);
  save("..", "nameless", 3);
  EXPECT_EQ(export_to_work_dir(conn.conn(), db.data_dir, "task-1").value(), 1);
  stdfs::path work = db.data_dir / "work" / "task-1";
  EXPECT_EQ(read_text(work / "plan.txt"), "first");
  EXPECT_FALSE(stdfs::exists(work / "docs"));
}

TEST_F(FilesTest, ExportPassesOverAMissingBlob) {
  auto lost = save("lost.txt", "gone");
  save("kept.txt", "here");
  // Takes the bytes away while the rows stay. The export skips that file, does not count it and
  // still writes the others.
  stdfs::remove(*blob_path(db.data_dir, lost->blob_hash));
  EXPECT_EQ(export_to_work_dir(conn.conn(), db.data_dir, "task-1").value(), 1);
  EXPECT_FALSE(stdfs::exists(db.data_dir / "work" / "task-1" / "lost.txt"));
}

TEST_F(FilesTest, ExportRefusesTaskIdsThatAreNoFolderName) {
  // "../evil" joined to the work folder would land beside it in the data folder, which is the path
  // looked for after the loop. The work folder itself must not appear either, so the id is checked
  // before any folder is made.
  for (const char* id : {"..", "../evil", "a/b", ""}) {
    auto written = export_to_work_dir(conn.conn(), db.data_dir, id);
    ASSERT_FALSE(written) << id;
  }
  EXPECT_FALSE(stdfs::exists(db.data_dir / "evil"));
  EXPECT_FALSE(stdfs::exists(db.data_dir / "work"));
}

TEST_F(FilesTest, ExportReportsAnUncreatableWorkFolder) {
  // A plain file named work makes it impossible to create the folder work/task-1 beneath it.
  write_text(db.data_dir / "work", "a file in the way");
  auto written = export_to_work_dir(conn.conn(), db.data_dir, "task-1");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().short_text(),
            "建工作目录失败：" + (db.data_dir / "work" / "task-1").string());
}

}  // namespace
}  // namespace tamrisk::files
