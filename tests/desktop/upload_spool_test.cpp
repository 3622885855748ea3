// Upload spool files a crash left behind: swept at start-up, before the
// server listens, and nothing else of the folder with them.
#include <gtest/gtest.h>

#include "desktop/upload_spool.h"
#include "process_support.h"
#include "startup_test_support.h"

using namespace startup_test;
using tamrisk::main::sweep_upload_spool;

TEST(UploadSpool, RemovesOnlyTheServersSpoolFiles) {
  TempDir dir;
  const fs::path spool = dir / "uploads";
  write_file(spool / "upload-a1B2c3", "cut off");
  write_file(spool / "upload-Zz9900", "");
  write_file(spool / "notes.txt", "mine");
  write_file(dir / "elsewhere" / "upload-keep01", "not the spool's");
  // A folder and a link that bear the spool prefix are neither removed nor counted as failures.
  // The link leads to a regular file, so a check that followed links would take it for a spool
  // file.
  fs::create_directories(spool / "upload-folder");
  fs::create_symlink(dir / "elsewhere" / "upload-keep01", spool / "upload-link01");

  auto swept = sweep_upload_spool(spool);
  // Two: the cut-off file and the empty one, so size plays no part.
  EXPECT_EQ(swept.removed, 2u);
  EXPECT_EQ(swept.failed, 0u);
  EXPECT_FALSE(fs::exists(spool / "upload-a1B2c3"));
  EXPECT_FALSE(fs::exists(spool / "upload-Zz9900"));
  EXPECT_TRUE(fs::exists(spool / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(spool / "upload-folder"));
  EXPECT_TRUE(fs::is_symlink(spool / "upload-link01"));
  EXPECT_EQ(file_bytes(dir / "elsewhere" / "upload-keep01"), "not the spool's");

  // A folder that does not exist yields zero removals.
  EXPECT_EQ(sweep_upload_spool(dir / "missing").removed, 0u);
}

TEST(UploadSpool, AStartSweepsWhatTheLastRunLeft) {
  process_test::ProgramRun run;
  // Written before start_and_wait, because the sweep belongs to the start; a file added later
  // would not be met by it.
  write_file(run.data() / "uploads" / "upload-x7Y8z9", std::string(4096, 'b'));
  write_file(run.data() / "uploads" / "keep.txt", "kept");
  run.start_and_wait();
  EXPECT_FALSE(fs::exists(run.data() / "uploads" / "upload-x7Y8z9"));
  EXPECT_EQ(file_bytes(run.data() / "uploads" / "keep.txt"), "kept");
  // The logged count is 1: keep.txt is not part of it.
  EXPECT_NE(run.log().find("清掉了上次没传完的 1 个上传暂存文件"), std::string::npos) << run.log();
  EXPECT_EQ(run.stop(), 0);
}
