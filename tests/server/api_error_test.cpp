#include "server/api_error.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace tamrisk::error
