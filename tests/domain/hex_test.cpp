// Hex text of bytes and back, and percent-decoding.
#include "domain/hex.h"

#include <gtest/gtest.h>

#include "domain/percent.h"

namespace tamrisk::domain {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  EXPECT_EQ(to_hex(std::string_view("\x00\x0f\xa0\xff", 4)), "000fa0ff");
  EXPECT_EQ(to_hex(std::string_view()), "");
  EXPECT_EQ(from_hex("000FA0ff").value(), std::string("\x00\x0f\xa0\xff", 4));
  EXPECT_EQ(from_hex("").value(), "");
}

TEST(Hex, DecodeErrorsNameTheFirstFault) {
  struct Case {
    const char* text;
    const char* error;
  };
  for (const Case& c : {Case{"abc", "Odd number of digits"},
                        Case{"zz", "Invalid character 'z' at position 0"},
                        Case{"0g1h", "Invalid character 'g' at position 1"},
                        Case{"00 1", "Invalid character ' ' at position 2"}}) {
    auto got = from_hex(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.error) << c.text;
  }
}

TEST(Hex, DecodesInPlaceAndAppends) {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  std::string text = "prefix:";
  append_hex(text, bytes);
  ASSERT_EQ(text, "prefix:" + to_hex(bytes));
  // Over its own digits: every byte lands behind the digits still unread.
  std::string digits = text.substr(7);
  auto decoded = from_hex_into(digits, digits.data());
  ASSERT_TRUE(decoded) << decoded.error();
  EXPECT_EQ(digits.substr(0, *decoded), bytes);
  std::string bad = "00ff0g";
  EXPECT_EQ(from_hex_into(bad, bad.data()).error(), "Invalid character 'g' at position 5");
}

TEST(Percent, DecodesPairsAndKeepsBrokenEscapes) {
  EXPECT_EQ(percent_decode("a%20b+c%2B", PlusSign::Space), "a b c+");
  EXPECT_EQ(percent_decode("a%20b+c", PlusSign::Kept), "a b+c");
  for (const char* kept : {"%", "%4", "%zz", "100%"})
    EXPECT_EQ(percent_decode(kept, PlusSign::Kept), kept) << kept;
  EXPECT_EQ(percent_decode("%41", PlusSign::Kept), "A");
}

}  // namespace
}  // namespace tamrisk::domain
