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

TEST(PlaceBlobFile, RenamesANewContentAndDropsAKnownOne) {
  TempDir dir;
  const fs::path data = dir / "data";
  fs::create_directories(data / "uploads");
  const std::string bytes(3 << 20, 'z');
  const files::AdoptedBlob known{files::sha256_hex(bytes), bytes.size()};
  const fs::path first = data / "uploads" / "a";
  std::ofstream(first, std::ios::binary) << bytes;
  auto placed = files::place_blob_file(data, first, known);
  ASSERT_TRUE(placed) << placed.error().full_text();
  EXPECT_EQ(placed->hash, known.hash);
  EXPECT_EQ(placed->size, bytes.size());
  EXPECT_FALSE(fs::exists(first));
  EXPECT_EQ(file_bytes(*files::blob_path(data, known.hash)), bytes);

  // A second file of the same content leaves the standing blob as it is.
  const fs::path second = data / "uploads" / "b";
  std::ofstream(second, std::ios::binary) << bytes;
  auto again = files::place_blob_file(data, second, known);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->hash, known.hash);
  EXPECT_FALSE(fs::exists(second));

  // A hash that is no content address never becomes a path.
  const fs::path third = data / "uploads" / "c";
  std::ofstream(third, std::ios::binary) << "x";
  EXPECT_FALSE(files::place_blob_file(data, third, {"../../escape", 1}));
  EXPECT_TRUE(fs::exists(third));
}

TEST(WorkCopyName, ControlCharactersNeverBecomeAName) {
  EXPECT_EQ(files::work_copy_name("dir/report.pdf"), "report.pdf");
  EXPECT_FALSE(files::work_copy_name("evil\nname.txt"));
  EXPECT_FALSE(files::work_copy_name("a\\b\x1b[31m.txt"));
  EXPECT_FALSE(files::work_copy_name("x/\x7f"));
}

}  // namespace
}  // namespace tamrisk::testing
