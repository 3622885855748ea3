/*
 * Creates, lists and removes mounts in a temporary store, with real folders on disk behind them.
 * Creating reads the folder and answers a full row with its entries, while listing answers the
 * stored rows without them. The tests also pin down which paths are refused and how a missing
 * label is filled in.
 */
#include <gtest/gtest.h>

#include "store/content_db_util.h"
#include "store/content_test_util.h"
#include "store/mount.h"

namespace tamrisk::mount {
namespace {

namespace stdfs = std::filesystem;
using testing_content::write_text;

class MountTest : public ::testing::Test {
 protected:
  std::string folder(const std::string& name) {
    stdfs::path p = db.dir / "folders" / name;
    stdfs::create_directories(p);
    return p.string();
  }
  // Gives "ok" for success, so that accepted and refused paths compare alike. An accepted path
  // really leaves a mount behind.
  std::string error_of(std::string_view path, std::string_view label = "") {
    auto m = create(conn.conn(), path, label, std::nullopt);
    return m ? "ok" : m.error().full_text();
  }

  testing::TempStore db;
  // Taken from db, so it must be declared after it; it is also given back before the store is
  // destroyed.
  pool::PooledConn conn = db.write();
};

TEST_F(MountTest, CreateAnswersTheRowWithItsEntries) {
  std::string path = folder("Projects");
  write_text(stdfs::path(path) / "b.txt", "12");
  stdfs::create_directory(stdfs::path(path) / "a");
  // The blanks and the newline around the path are cut off, and the empty label becomes the
  // folder's own name.
  auto m = create(conn.conn(), "  " + path + "\n", "", "user-1");
  ASSERT_TRUE(m) << m.error().full_text();
  EXPECT_EQ(m->path, path);
  EXPECT_EQ(m->label, "Projects");
  // A folder counts as an entry too: a and b.txt make 2.
  EXPECT_EQ(m->file_count, 2);
  EXPECT_EQ(m->fingerprint, fingerprint({"a", "b.txt"}));
  EXPECT_EQ(m->entries, (std::vector<domain::DirEntry>{{"a", true, 0}, {"b.txt", false, 2}}));

  auto listed = list(conn.conn()).value();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, m->id);
  EXPECT_TRUE(listed[0].entries.empty());
}

TEST_F(MountTest, Refusals) {
  std::string path = folder("x");
  write_text(db.dir / "folders" / "file.txt", "");
  EXPECT_EQ(error_of("  \t"), "路径是空的");
  EXPECT_EQ(error_of((db.dir / "nope").string()),
            "这个路径不是一个存在的文件夹：" + (db.dir / "nope").string());
  EXPECT_EQ(error_of((db.dir / "folders" / "file.txt").string()),
            "这个路径不是一个存在的文件夹：" + (db.dir / "folders" / "file.txt").string());
  EXPECT_EQ(error_of(path), "ok");
  EXPECT_EQ(error_of(path), "这个文件夹已经挂上了：" + path);
  // Another spelling of the same folder is another path text.
  EXPECT_EQ(error_of(path + "/"), "ok");
  // Only the two accepted paths left a row.
  EXPECT_EQ(testing_content::count_rows(conn.conn(), "mount"), 2);
}

TEST_F(MountTest, RemovedMountsVanishAndTheFolderMountsAgain) {
  std::string path = folder("again");
  auto first = create(conn.conn(), path, "Label", std::nullopt).value();
  EXPECT_EQ(first.label, "Label");
  EXPECT_TRUE(remove(conn.conn(), first.id).value());
  // Removing answers whether a mount was there to remove, so a second try is false and not an
  // error.
  EXPECT_FALSE(remove(conn.conn(), first.id).value());
  EXPECT_FALSE(remove(conn.conn(), "never").value());
  EXPECT_TRUE(list(conn.conn()).value().empty());
  // A label of blanks counts as none.
  auto second = create(conn.conn(), path, " ", std::nullopt).value();
  EXPECT_NE(second.id, first.id);
  EXPECT_EQ(second.label, "again");
}

TEST_F(MountTest, RootWithoutLabelIsLabelledByItsPath) {
  // The path "/" has no last name to take a label from, so the path itself serves.
  auto root = create(conn.conn(), "/", "", std::nullopt);
  ASSERT_TRUE(root) << root.error().full_text();
  EXPECT_EQ(root->label, "/");
}

}  // namespace
}  // namespace tamrisk::mount
