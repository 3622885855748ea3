#include "server/api_error.h"

#include <gtest/gtest.h>

#include "server/messages.h"

namespace tamrisk::error {
namespace {

TEST(ApiError, FromStoreErrorMapsDomainKindsAndTheRestToInternal) {
  using store::StoreError;
  auto invalid = from_store_error(
      StoreError::domain(domain::DomainError::invalid("标题不能为空")).context("保存失败"));
  EXPECT_EQ(invalid, ApiError::bad_request("标题不能为空"));
  auto missing = from_store_error(StoreError::domain(domain::DomainError::not_found("任务")));
  EXPECT_EQ(missing, ApiError::not_found("任务"));
  auto other = from_store_error(StoreError::database(5, "database is locked").context("取写连接失败"));
  EXPECT_EQ(other, ApiError::internal("取写连接失败: database is locked"));
  EXPECT_EQ(other.status(), 500);
  EXPECT_TRUE(other.logged());
  EXPECT_FALSE(invalid.logged());
}

// A full disk is the user's to mend and is said in their language, whichever
// write met it: SQLite's "database or disk is full" (its extended codes
// included) or a file the store could not write for want of space.
TEST(ApiError, AFullDiskIsInsufficientStorageInChinese) {
  using store::StoreError;
  const StoreError full[] = {
      StoreError::database(13, "database or disk is full"),
      StoreError::database(13, "database or disk is full").context("保存活动失败"),
      StoreError::disk_full("No space left on device").context("写 blob 失败：/d/x.tmp"),
  };
  for (const StoreError& error : full) {
    auto answer = from_store_error(error);
    EXPECT_EQ(answer, ApiError::insufficient_storage(messages::kDiskFull)) << error.full_text();
    EXPECT_EQ(answer.status(), 507);
    EXPECT_TRUE(answer.logged());
  }
  EXPECT_EQ(from_store_error(StoreError::database(10, "disk I/O error")),
            ApiError::internal("disk I/O error"));
  EXPECT_EQ(from_store_error(StoreError::io("Permission denied")), ApiError::internal("Permission denied"));
}

}  // namespace
}  // namespace tamrisk::error
