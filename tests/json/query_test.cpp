/*
 * Pins down how form text is split into decoded pairs and how numbers in text are read, down to
 * the wording of the refusals. form_pairs keeps the pairs in order, while form_map keeps one value
 * per key. The two number parsers return whether they succeeded and hand back the number or the
 * message through their last arguments, so the tables compare one or the other.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "json/query.h"

namespace tamrisk::json {
namespace {

TEST(FormPairs, SplitsDecodesAndKeepsOrder) {
  using P = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(form_pairs(""), P{});
  // The empty piece between the two "&" is dropped, "b" without "=" gets an empty value, and "=d"
  // keeps its empty key.
  EXPECT_EQ(form_pairs("a=1&&b&c=&=d"), (P{{"a", "1"}, {"b", ""}, {"c", ""}, {"", "d"}}));
  // A bare "+" is a space, but "%2B" decodes to a plus that stays one. Only the first "=" splits,
  // so "y=1=2" gives the value "1=2".
  EXPECT_EQ(form_pairs("q=a+b&x=%2B20&y=1=2"), (P{{"q", "a b"}, {"x", "+20"}, {"y", "1=2"}}));
  EXPECT_EQ(form_pairs("name=%E5%8C%97%E4%BA%AC"), (P{{"name", "北京"}}));
  // A "%" without two hex digits stays; invalid UTF-8 becomes U+FFFD.
  EXPECT_EQ(form_pairs("a=%zz%4&b=%FF%41"), (P{{"a", "%zz%4"}, {"b", "\xEF\xBF\xBD" "A"}}));
  // Two bytes of a three-byte character become one U+FFFD together, not one each.
  EXPECT_EQ(form_pairs("b=%E5%8C"), (P{{"b", "\xEF\xBF\xBD"}}));
}

TEST(FormMap, LastValueOfARepeatedKeyStays) {
  auto m = form_map("kind=task&kind=join&dark=1");
  EXPECT_EQ(m["kind"], "join");
  EXPECT_EQ(m["dark"], "1");
}

TEST(QueryNumbers, IntegerTextsFollowTheirFixedMessages) {
  struct Case {
    const char* in;
    // The range handed to the parser: 99999999999 would fit 64 bits but is too large under the
    // INT32 bounds.
    int64_t lo, hi;
    // Empty for a text that must be refused; only then is `error` compared.
    std::optional<int64_t> value;
    const char* error;
  } cases[] = {
      {"20", INT64_MIN, INT64_MAX, 20, ""},
      {"+20", INT64_MIN, INT64_MAX, 20, ""},
      {"-300", INT32_MIN, INT32_MAX, -300, ""},
      {"-9223372036854775808", INT64_MIN, INT64_MAX, INT64_MIN, ""},
      {"9223372036854775807", INT64_MIN, INT64_MAX, INT64_MAX, ""},
      {"9223372036854775808", INT64_MIN, INT64_MAX, {}, "number too large to fit in target type"},
      {"-9223372036854775809", INT64_MIN, INT64_MAX, {}, "number too small to fit in target type"},
      {"99999999999", INT32_MIN, INT32_MAX, {}, "number too large to fit in target type"},
      {"-2147483649", INT32_MIN, INT32_MAX, {}, "number too small to fit in target type"},
      {"", INT64_MIN, INT64_MAX, {}, "cannot parse integer from empty string"},
      {"+", INT64_MIN, INT64_MAX, {}, "invalid digit found in string"},
      {"-", INT64_MIN, INT64_MAX, {}, "invalid digit found in string"},
      {" 5", INT64_MIN, INT64_MAX, {}, "invalid digit found in string"},
      {"5.0", INT64_MIN, INT64_MAX, {}, "invalid digit found in string"},
      {"1.5", INT64_MIN, INT64_MAX, {}, "invalid digit found in string"},
      {"--1", INT64_MIN, INT64_MAX, {}, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    int64_t out = 0;
    std::string error;
    bool ok = detail::parse_integer_text(c.in, c.lo, c.hi, out, error);
    EXPECT_EQ(ok, c.value.has_value()) << c.in;
    if (c.value) EXPECT_EQ(out, *c.value) << c.in;
    else EXPECT_EQ(error, c.error) << c.in;
  }
}

// Digits on one side of the point are enough, so ".5" and "5." read while "." does not. An
// exponent needs digits, and 1e400 overflows to infinity instead of being refused.
TEST(QueryNumbers, FloatTexts) {
  struct Case {
    const char* in;
    std::optional<double> value;
  } cases[] = {
      {"12", 12.0}, {"-3.5", -3.5}, {"1e3", 1000.0}, {".5", 0.5}, {"5.", 5.0}, {"+1.5E-1", 0.15},
      {"1e400", INFINITY}, {"abc", {}}, {"1e", {}}, {".", {}}, {"e5", {}}, {" 1", {}}, {"1,5", {}},
  };
  for (const auto& c : cases) {
    double out = 0;
    std::string error;
    bool ok = detail::parse_float_text(c.in, out, error);
    EXPECT_EQ(ok, c.value.has_value()) << c.in;
    // Compared exactly: "+1.5E-1" must give the very double that the literal 0.15 gives.
    if (c.value) EXPECT_EQ(out, *c.value) << c.in;
    else EXPECT_EQ(error, "invalid float literal") << c.in;
  }
  double out = 0;
  std::string error;
  EXPECT_FALSE(detail::parse_float_text("", out, error));
  EXPECT_EQ(error, "cannot parse float from empty string");
  for (const char* word : {"inf", "-Infinity", "NaN", "INF"}) EXPECT_TRUE(detail::parse_float_text(word, out, error));
  // The comma parses first and then yields `out`; NaN is unequal even to itself, so EXPECT_EQ
  // could not check it.
  EXPECT_TRUE(std::isnan((detail::parse_float_text("nan", out, error), out)));
}

}  // namespace
}  // namespace tamrisk::json
