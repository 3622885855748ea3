// A program killed while it read an upload leaves that body's spool file
// behind; the next run removes such files when it registers the spool folder,
// and leaves everything else there alone.
#include <gtest/gtest.h>

#include <fstream>

#include "server/router.h"
#include "support/test_store.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

TEST(SpoolLeftovers, RegisteringTheFolderRemovesSpoolFilesOfAnEarlierRun) {
  TempDir dir;
  const fs::path spool = dir / "uploads";
  fs::create_directories(spool / "upload-folder");
  write(spool / "upload-a1B2c3", std::string(4096, 'x'));
  write(spool / "upload-", "");
  write(spool / "notes.txt", "kept");
  write(dir / "target", "kept");
  fs::create_symlink(dir / "target", spool / "upload-link");

  server::Router router;
  router.spool_bodies("POST", "/up/{id}", spool);

  EXPECT_FALSE(fs::exists(spool / "upload-a1B2c3"));
  EXPECT_FALSE(fs::exists(spool / "upload-"));
  EXPECT_TRUE(fs::exists(spool / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(spool / "upload-folder"));
  EXPECT_TRUE(fs::is_symlink(spool / "upload-link"));
  EXPECT_TRUE(fs::exists(dir / "target"));
}

TEST(SpoolLeftovers, AMissingFolderIsNoError) {
  TempDir dir;
  server::Router router;
  router.spool_bodies("POST", "/up/{id}", dir / "not-yet");
  EXPECT_FALSE(fs::exists(dir / "not-yet"));
  EXPECT_EQ(router.spool_folder("POST", "/up/1"), dir / "not-yet");
}

}  // namespace
}  // namespace tamrisk::testing
