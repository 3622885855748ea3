/*
 * Checks that random tokens keep a fixed shape and do not repeat, and that bytes become hex text
 * in order.
 */
#include "domain/tokens.h"

#include <gtest/gtest.h>

#include <set>


namespace tamrisk::domain {
namespace {

TEST(RandomToken, IsSixtyFourLowerCaseHexDigitsAndNeverRepeats) {
  std::set<std::string> seen;
  for (int i = 0; i < 500; ++i) {
    const std::string token = random_hex_token();
    ASSERT_EQ(token.size(), 64u);
    ASSERT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
    seen.insert(token);
  }
  EXPECT_EQ(seen.size(), 500u);
}

TEST(Hex, WritesTwoDigitsPerByteInByteOrder) {
  const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  // The argument counts bytes, so 16 gives 32 digits and 0 gives an empty string.
  EXPECT_EQ(random_hex(16).size(), 32u);
  EXPECT_EQ(random_hex(0), "");
}

}  // namespace
}  // namespace tamrisk::domain
