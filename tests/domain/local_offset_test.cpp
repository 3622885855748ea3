/*
 * Checks that an offset in minutes is read only when the whole text, trimmed of white space at its
 * ends, is one signed decimal that fits int32_t; anything else gives 480.
 */
#include "domain/local_offset.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tamrisk::domain {
namespace {

TEST(LocalOffset, ReadsASignedDecimalOrFallsBackTo480) {
  struct Case {
    std::optional<std::string> text;
    int32_t minutes;
  } cases[] = {
      {std::nullopt, 480},
      {"", 480},
      {"abc", 480},
      {"+", 480},
      {"-", 480},
      {"8h", 480},
      {"2147483648", 480},
      {"-2147483649", 480},
      {"1.5", 480},
      {"+-5", 480},
      {"5 0", 480},
      {"\xff", 480},  // not UTF-8
      {"  540 \t", 540},
      {"\xe3\x80\x80" "60\n", 60},  // ideographic space is white space too
      {"-300", -300},
      {"+0", 0},
      {"-0", 0},
      {"+60", 60},
      {"100000", 100000},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
  };
  for (const Case& c : cases) {
    std::optional<std::string_view> view;
    // An absent text leaves the view empty of value, so nullopt and "" reach the parser as
    // different inputs.
    if (c.text) view = *c.text;
    EXPECT_EQ(parse_offset_minutes(view), c.minutes) << (c.text ? *c.text : "(missing)");
  }
}

}  // namespace
}  // namespace tamrisk::domain
