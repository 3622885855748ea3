/*
 * Checks how a store error stacks contexts over its cause: the short text is the outermost
 * context, the full text joins them all down to the cause, and a domain cause stays reachable
 * underneath.
 */
#include "store/store_error.h"

#include <gtest/gtest.h>

namespace tamrisk::store {
namespace {

TEST(StoreError, FullTextListsContextsOutermostFirst) {
  StoreError e = StoreError::message("disk full").context("写文件失败").context("保存失败");
  EXPECT_EQ(e.short_text(), "保存失败");
  EXPECT_EQ(e.full_text(), "保存失败: 写文件失败: disk full");
  EXPECT_EQ(StoreError::message("x").short_text(), "x");
}

TEST(StoreError, DomainCauseIsFoundThroughContexts) {
  StoreError e = StoreError::domain(domain::DomainError::invalid("标题不能为空")).context("新建失败");
  ASSERT_NE(e.find_domain(), nullptr);
  EXPECT_EQ(e.find_domain()->message, "标题不能为空");
  EXPECT_EQ(e.full_text(), "新建失败: 参数不合法：标题不能为空");
  EXPECT_EQ(StoreError::io("x").find_domain(), nullptr);
}

Result<int> half(int n) {
  if (n % 2) return std::unexpected(StoreError::message("odd"));
  return n / 2;
}

Result<int> quarter(int n) {
  int h = TRY(half(n));
  // For 6 the first half gives 3, and half(3) then fails as odd here; 8 goes to 4 and then 2.
  return TRY(half(h));
}

TEST(StoreError, TryReturnsEarly) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().full_text(), "odd");
}

}  // namespace
}  // namespace tamrisk::store
