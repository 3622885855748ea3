/*
 * Checks the rules for titles and time ranges, the text forms of domain errors, and the UTF-8
 * helpers for trimming, counting, decoding and cutting text. The title tests go through one helper
 * that reduces a result to its message, while the other tables call the code under test directly.
 * Malformed bytes follow one convention across the text helpers: each counts as a character of its
 * own and is kept.
 */
#include "domain/validate.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "domain/validate_text.h"
#include "support/repeat.h"

namespace tamrisk::domain {
namespace {

using testing::repeat;

const std::string kIdeographicSpace = "\u3000";
const std::string kNoBreakSpace = "\u00a0";
const std::string kHan = "字";  // three octets in UTF-8

// Gives the error message, or nullopt when the title passes. It uses EXPECT for the kind because
// ASSERT needs a function that returns void.
std::optional<std::string> title_error(std::string_view title) {
  auto result = validate_title(title);
  if (result) return std::nullopt;
  EXPECT_EQ(result.error().kind, DomainError::Kind::Invalid);
  return result.error().message;
}

TEST(ValidateTitle, BlankAfterUnicodeTrimIsEmpty) {
  for (const std::string& title :
       {std::string(), std::string("   "), std::string("\t\r\n \v\f"), repeat(kIdeographicSpace, 4),
        kNoBreakSpace + " " + kIdeographicSpace, std::string("\u2028\u205f\u0085\u1680")}) {
    EXPECT_EQ(title_error(title), "标题不能为空") << title;
  }
}

TEST(ValidateTitle, CountsScalarValuesOfTheTrimmedTitle) {
  // The limit of 500 applies after trimming: 600 spaces and an "a" leave 1 character and pass, but
  // "a", 600 spaces and "b" keep all 602 and fail.
  struct Case {
    std::string title;
    bool passes;
  } cases[] = {
      {repeat(kHan, 500), true},  // 1,500 octets
      {repeat(kHan, 501), false},
      {"  " + kIdeographicSpace + repeat(kHan, 500) + "\n" + kNoBreakSpace, true},
      {repeat(" ", 600) + "a", true},
      {repeat("a", 500), true},
      {repeat("a", 501), false},
      {repeat("\U0001F600", 500), true},  // outside the BMP: one scalar, two UTF-16 units
      {repeat("\U0001F600", 501), false},
      {"a" + repeat(" ", 600) + "b", false},  // inner white space counts
  };
  for (const Case& c : cases) {
    auto error = title_error(c.title);
    if (c.passes) {
      EXPECT_EQ(error, std::nullopt) << c.title.size() << " octets";
    } else {
      EXPECT_EQ(error, "标题过长（上限 500 字）") << c.title.size() << " octets";
    }
  }
}

TEST(ValidateTimeRange, FailsOnlyWhenEndIsBeforeStart) {
  // Equal ends pass, and a missing end leaves nothing to compare. The INT64_MIN and INT64_MAX rows
  // rule out a check by subtraction, which would overflow.
  struct Case {
    std::optional<int64_t> start, end;
    bool passes;
  } cases[] = {
      {1000, 1000, true}, {1000, 999, false}, {std::nullopt, 5, true}, {5, std::nullopt, true},
      {std::nullopt, std::nullopt, true},     {-5000, -4000, true},    {-4000, -5000, false},
      {INT64_MIN, INT64_MAX, true},           {INT64_MAX, INT64_MIN, false},
  };
  for (const Case& c : cases) {
    auto result = validate_time_range(c.start, c.end);
    EXPECT_EQ(result.has_value(), c.passes);
    if (!result) {
      EXPECT_EQ(result.error(), DomainError::invalid("结束时间早于开始时间"));
    }
  }
}

TEST(DomainErrorText, DisplayAndDebugForms) {
  // The display form words the kind in Chinese for the reader; the debug form names the kind and
  // quotes the message.
  EXPECT_EQ(DomainError::invalid("x").display(), "参数不合法：x");
  EXPECT_EQ(DomainError::not_found("y").display(), "找不到：y");
  EXPECT_EQ(DomainError::invalid("x").debug(), "Invalid(\"x\")");
  EXPECT_EQ(DomainError::not_found("y").debug(), "NotFound(\"y\")");
}

TEST(UnicodeText, TrimKeepsInnerTextAndMalformedBytes) {
  EXPECT_EQ(trim_white_space(kIdeographicSpace + " a b\t" + kNoBreakSpace), "a b");
  // A lone continuation byte is not white space and is never cut in half.
  EXPECT_EQ(trim_white_space(" \x80 "), "\x80");
  EXPECT_EQ(trim_white_space("a\xe3\x80"), "a\xe3\x80");  // truncated U+3000
  // The "a" is one, and the two bytes of the broken sequence count one each, making 3.
  EXPECT_EQ(count_scalars("a\xe3\x80"), 3u);
  EXPECT_EQ(count_scalars("字\U0001F600"), 2u);
  EXPECT_TRUE(is_valid_utf8("字\U0001F600"));
  EXPECT_FALSE(is_valid_utf8("\xed\xa0\x80"));  // a surrogate
  EXPECT_FALSE(is_valid_utf8("\xc0\xaf"));      // an overlong form
}

TEST(UnicodeText, DecodeAtReadsOneCharacterOrOneMalformedByte) {
  // For C2 A0 the lead byte gives 2 and the next gives 0x20, so the scalar is 2 * 64 + 32 = 0xA0.
  // A malformed row has length 1 whatever its lead byte promised, so a walk that steps by length
  // still moves forward and tries again at the next byte.
  struct Case {
    std::string_view text;
    char32_t scalar;
    size_t length;
  } cases[] = {
      {"a", U'a', 1},
      {"\xc2\xa0", 0xA0, 2},
      {"\xe3\x80\x80x", 0x3000, 3},
      {"\xf0\x9f\x98\x80", 0x1F600, 4},
      {"\x80", kMalformed, 1},              // a lone continuation byte
      {"\xc0\xa0", kMalformed, 1},          // an overlong space
      {"\xed\xa0\x80", kMalformed, 1},      // a surrogate
      {"\xf4\x90\x80\x80", kMalformed, 1},  // past U+10FFFF
      {"\xe3\x80", kMalformed, 1},          // cut short by the end
      {"\xe3\x80x", kMalformed, 1},         // cut short by another character
      {"\xf8\x80\x80\x80", kMalformed, 1},  // no lead byte of UTF-8
  };
  for (const Case& c : cases) {
    const Decoded decoded = decode_at(c.text, 0);
    EXPECT_EQ(decoded.scalar, c.scalar) << c.text;
    EXPECT_EQ(decoded.length, c.length) << c.text;
  }
}

TEST(UnicodeText, FirstScalarsCutsBetweenCharactersCountingMalformedBytesAsOne) {
  // A count beyond the end gives the whole text. In the last row the two broken bytes use up the
  // count of 2, so "xyz" is left out.
  struct Case {
    std::string_view text;
    size_t count;
    std::string_view first;
  } cases[] = {
      {"天气很好", 2, "天气"}, {"ab", 5, "ab"}, {"", 3, ""}, {"字", 0, ""},
      {"\xe3\x80xyz", 2, "\xe3\x80"},  // each byte of a broken sequence is one
  };
  for (const Case& c : cases) EXPECT_EQ(first_scalars(c.text, c.count), c.first) << c.text;
}

}  // namespace
}  // namespace tamrisk::domain
