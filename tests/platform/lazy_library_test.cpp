/*
 * Checks that LazyLibrary reports a failed load through false, null and an error text, and that it
 * finds real functions in the math library.
 */
#include "platform/lazy_library.h"

#include <gtest/gtest.h>

#include <cmath>

namespace tamrisk::platform {
namespace {

TEST(LazyLibrary, AMissingLibraryStaysClosedAndKeepsTheLoadersReason) {
  LazyLibrary library("libtamrisk-no-such-library.so.7");
  EXPECT_FALSE(library.open());
  EXPECT_EQ(library.symbol("anything"), nullptr);
  EXPECT_NE(library.error().find("libtamrisk-no-such-library.so.7"), std::string::npos) << library.error();
  // A second try answers the same without trying again.
  EXPECT_FALSE(library.open());
}

TEST(LazyLibrary, FindsAFunctionOfAnOpenedLibraryAndNotAMissingOne) {
  LazyLibrary library("libm.so.6");
  using Cosine = double (*)(double);
  // No open() comes first: symbol() alone has to load the library. The cast must match the C
  // signature of cos.
  auto cosine = reinterpret_cast<Cosine>(library.symbol("cos"));
  ASSERT_NE(cosine, nullptr) << library.error();
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  EXPECT_TRUE(library.error().empty());
  EXPECT_EQ(library.symbol("tamrisk_no_such_function"), nullptr);
}

}  // namespace
}  // namespace tamrisk::platform
