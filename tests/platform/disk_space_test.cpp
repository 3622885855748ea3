/*
 * Asks free_disk_bytes about the temp folder, which must have room, and about a path below a
 * missing folder, which must give no value.
 */
#include "platform/disk_space.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace tamrisk::platform {
namespace {

TEST(DiskSpace, AnExistingFolderHasRoomAndAMissingOneCannotBeAsked) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path();
  auto free = free_disk_bytes(folder);
  ASSERT_TRUE(free.has_value());
  EXPECT_GT(*free, 0u);
  EXPECT_FALSE(free_disk_bytes(folder / "no-such-folder-here" / "x").has_value());
}

}  // namespace
}  // namespace tamrisk::platform
