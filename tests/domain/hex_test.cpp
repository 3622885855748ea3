// Hex text of bytes and back, and percent-decoding.
#include "domain/hex.h"

#include <gtest/gtest.h>

#include "domain/percent.h"

namespace tamrisk::domain {
namespace {

TEST(Hex, EncodesLowerCaseAndDecodesEitherCase) {
  // The length is given because the text begins with a zero byte, which would otherwise end it at
  // once.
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
  // The lone odd-length text holds only valid digits. In "0g1h" both 'g' and 'h' are wrong, and
  // the one at position 1 is reported; positions count from zero in characters, not in bytes.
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
  // All 256 byte values, so the digits below number 512.
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  std::string text = "prefix:";
  append_hex(text, bytes);
  ASSERT_EQ(text, "prefix:" + to_hex(bytes));
  // Over its own digits: every byte lands behind the digits still unread.
  std::string digits = text.substr(7);
  auto decoded = from_hex_into(digits, digits.data());
  ASSERT_TRUE(decoded) << decoded.error();
  // The result is the count of bytes written. The string itself keeps its 512 characters, so only
  // the first 256 are the decoded bytes.
  EXPECT_EQ(digits.substr(0, *decoded), bytes);
  std::string bad = "00ff0g";
  EXPECT_EQ(from_hex_into(bad, bad.data()).error(), "Invalid character 'g' at position 5");
}

// Long texts go through in blocks: every character, at every place of a
// block and in the tail behind the last whole one, reads as it does alone.
TEST(Hex, LongTextsReadAsTheirDigitsDo) {
  std::string bytes;
  // As 37 is odd, each run of 256 steps passes through every byte value; n / 256 shifts each run
  // by one so that the runs differ.
  for (int n = 0; n < 1000; ++n) bytes += static_cast<char>(n * 37 + n / 256);
  std::string upper = to_hex(bytes);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Lengths count digits, two to a byte. They lie on and just beside multiples of 32, and 98 = 3 *
  // 32 + 2 leaves a short tail.
  for (size_t length : {0u, 2u, 30u, 32u, 34u, 64u, 98u, 2000u}) {
    const std::string digits = to_hex(std::string_view(bytes).substr(0, length / 2));
    EXPECT_EQ(from_hex(digits).value(), bytes.substr(0, length / 2)) << length;
    EXPECT_EQ(from_hex(upper.substr(0, length)).value(), bytes.substr(0, length / 2)) << length;
  }
  // 40 bytes make 80 digits, so position 79 below is the very last.
  const std::string clean = to_hex(std::string_view(bytes).substr(0, 40));
  for (int c = 0; c < 256; ++c) {
    // Valid digits of either case are passed over; the other characters must each be refused.
    if (hex_value(static_cast<char>(c)) >= 0) continue;
    for (size_t at : {0u, 15u, 16u, 31u, 32u, 47u, 79u}) {
      // A fresh copy each time keeps the fault the only one in the text.
      std::string text = clean;
      text[at] = static_cast<char>(c);
      // Built with a count so that a zero byte too stands in the expected message.
      const std::string named(1, static_cast<char>(c));
      EXPECT_EQ(from_hex(text).error(),
                "Invalid character '" + named + "' at position " + std::to_string(at))
          << c << " at " << at;
    }
  }
}

TEST(Percent, DecodesPairsAndKeepsBrokenEscapes) {
  // The plus from %2B stays a plus: only one written as such becomes a space.
  EXPECT_EQ(percent_decode("a%20b+c%2B", PlusSign::Space), "a b c+");
  EXPECT_EQ(percent_decode("a%20b+c", PlusSign::Kept), "a b+c");
  // An escape that lacks two hex digits is copied as it stands, with no error.
  for (const char* kept : {"%", "%4", "%zz", "100%"})
    EXPECT_EQ(percent_decode(kept, PlusSign::Kept), kept) << kept;
  EXPECT_EQ(percent_decode("%41", PlusSign::Kept), "A");
}

}  // namespace
}  // namespace tamrisk::domain
