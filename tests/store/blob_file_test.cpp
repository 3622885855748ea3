// Taking a finished file over into the blob store.
#include <gtest/gtest.h>

#include <fstream>

#include "store/blob.h"
#include "store/blob_file.h"
#include "store/files.h"
#include "support/file_bytes.h"
#include "support/test_store.h"

namespace tamrisk::testing {
namespace {

namespace fs = std::filesystem;

TEST(AdoptBlobFile, RenamesANewContentAndDropsAKnownOne) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / "uploads");
  const std::string bytes(3 << 20, 'z');  // several read chunks
  const fs::path first = data / "uploads" / "a";
  std::ofstream(first, std::ios::binary) << bytes;
  auto adopted = files::adopt_blob_file(data, first);
  ASSERT_TRUE(adopted) << adopted.error().full_text();
  EXPECT_EQ(adopted->hash, files::sha256_hex(bytes));
  EXPECT_EQ(adopted->size, bytes.size());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(file_bytes(*files::blob_path(data, adopted->hash)), bytes);

  const fs::path second = data / "uploads" / "b";
  std::ofstream(second, std::ios::binary) << bytes;
  auto again = files::adopt_blob_file(data, second);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->hash, adopted->hash);
  EXPECT_FALSE(fs::exists(second));

  auto missing = files::adopt_blob_file(data, data / "uploads" / "none");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().full_text().starts_with("读 blob 失败："));
}

TEST(WorkCopyName, ControlCharactersNeverBecomeAName) {
  EXPECT_EQ(files::work_copy_name("dir/report.pdf"), "report.pdf");
  EXPECT_FALSE(files::work_copy_name("evil\nname.txt"));
  EXPECT_FALSE(files::work_copy_name("a\\b\x1b[31m.txt"));
  EXPECT_FALSE(files::work_copy_name("x/\x7f"));
}

}  // namespace
}  // namespace tamrisk::testing
