/*
 * Checks the JSON value type, its writer and its parser through exact text. Most writer tests fill
 * an output string with write_string or write_float, or call to_text on a Value, and compare every
 * byte. The parser tests read a literal, then look either at the resulting kinds and numbers or at
 * the error's message, position and path. The tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tamrisk::json {
namespace {

TEST(JsonWriter, StringEscapesOnlyQuotesBackslashesAndControls) {
  // Both fields are std::string, not const char*, so that the case holding a NUL byte keeps its
  // length of 1 instead of ending up empty.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"line\nfeed", "\"line\\nfeed\""},
      {std::string("\b\t\n\f\r", 5), "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x1f\x01", 2), "\"\\u001f\\u0001\""},
      {std::string("\0", 1), "\"\\u0000\""},
      {"a/b", "\"a/b\""},
      {"北京\x7f", "\"北京\x7f\""},
  };
  for (const auto& c : cases) {
    std::string out;
    write_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Every byte, at every place within and after the stretches the writer
// looks at a word at a time, among plain ASCII, bytes of other scripts and
// the bytes just beside the ones that need work.
TEST(JsonWriter, EachByteEscapesTheSameWhereverItStands) {
  // Builds the expected text from write_string's own answer for a one-byte string, so this test
  // proves only that position and neighbours don't matter. How each escape is spelled is pinned by
  // the test above.
  auto one_by_one = [](std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\' || c < 0x20) {
        std::string alone;
        write_string(alone, std::string(1, static_cast<char>(c)));
        // Drops the quotes around the lone byte: a newline alone comes out as four characters,
        // quote, backslash, n, quote, and the middle two are kept.
        out += alone.substr(1, alone.size() - 2);
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  };
  // Each fill is eight bytes long. The last one surrounds the quote (0x22) with 0x21 and 0x23 and
  // the backslash (0x5c) with 0x5b and 0x5d, and puts 0x1f, which is escaped, beside 0x20, which
  // is not.
  for (std::string_view fill : {"abcdefgh", "\xe5\x8c\x97\xe4\xba\xac\xe2\x80", "\x21\x23\x5b\x5d\x1f\x20\x7f\x80"}) {
    for (int c = 0; c < 256; ++c) {
      // Nineteen bytes make two eight-byte words and a tail of three, so the byte under test
      // visits every place in both words and in the tail.
      for (size_t at = 0; at < 19; ++at) {
        std::string text;
        while (text.size() < 19) text += fill;
        text.resize(19);
        text[at] = static_cast<char>(c);
        std::string out;
        write_string(out, text);
        ASSERT_EQ(out, one_by_one(text)) << "byte " << c << " at " << at;
      }
    }
  }
}

// The table pins where the notation changes: 1e15 is still written out in digits and 1e16 is not,
// while 0.00001 is and 1e-6 is not.
TEST(JsonWriter, FloatsAreShortestWithPointOrExponent) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {3.0, "3.0"},       {116.0, "116.0"},   {-0.0, "-0.0"},     {0.0, "0.0"},
      {1.5, "1.5"},       {0.1, "0.1"},       {120.123456, "120.123456"},
      {1.7e12, "1700000000000.0"},            {1e15, "1000000000000000.0"},
      {1e16, "1e16"},     {1e20, "1e20"},     {1.234e30, "1.234e30"},
      {0.0001, "0.0001"}, {0.00001, "0.00001"}, {1e-6, "1e-6"},   {1.5e-7, "1.5e-7"},
      {123456.789, "123456.789"},             {std::numeric_limits<double>::max(), "1.7976931348623157e308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    std::string out;
    write_float(out, c.in);
    EXPECT_EQ(out, c.out);
    // Skips both zeros, as -0.0 compares equal to 0.0 and reading it back would not show a lost
    // sign; the text comparison does. Other values must read back exactly, not just nearly.
    if (c.in != 0) {
      EXPECT_EQ(std::strtod(out.c_str(), nullptr), c.in) << out;
    }
  }
  // Both calls share one string, so "nullnull" shows that write_float appends to what is there,
  // besides writing null for numbers JSON can't express.
  std::string out;
  write_float(out, std::nan(""));
  write_float(out, std::numeric_limits<double>::infinity());
  EXPECT_EQ(out, "nullnull");
}

TEST(JsonValue, ObjectKeysComeOutInByteOrderWhateverTheInsertOrder) {
  Value v;
  // Bytes compare as unsigned: A (0x41), underscore (0x5f), a (0x61), z (0x7a), then 0xe5. A
  // signed comparison would put the last key first.
  v.set("zeta", 1).set("Alpha", 2).set("alpha", 3).set("\xe5\x8c\x97", 4).set("_x", nullptr);
  EXPECT_EQ(to_text(v), "{\"Alpha\":2,\"_x\":null,\"alpha\":3,\"zeta\":1,\"\xe5\x8c\x97\":4}");
  v.set("zeta", "again");  // replaces, keeps one key
  EXPECT_EQ(v.as_object().size(), 5u);
  EXPECT_EQ(to_text(Value{}), "null");
  Value arr = Value::array();
  arr.push(true).push(Value::object()).push(Value::array()).push(-5).push(2.5).push(UINT64_MAX);
  EXPECT_EQ(to_text(arr), "[true,{},[],-5,2.5,18446744073709551615]");
}

TEST(JsonValue, OptionalsBecomeNullOrTheValue) {
  std::optional<std::string> none;
  std::optional<int64_t> some = 7;
  Value v;
  v.set("a", none).set("b", some);
  EXPECT_EQ(to_text(v), "{\"a\":null,\"b\":7}");
}

TEST(JsonWriter, DeepValueIsWrittenWithoutRecursion) {
  Value v;
  for (int i = 0; i < 100000; ++i) {
    Value outer = Value::array();
    outer.push(std::move(v));
    v = std::move(outer);
  }
  std::string text = to_text(v);
  // Each of the 100000 arrays adds two brackets, and the null at the core adds four characters:
  // 200004.
  EXPECT_EQ(text.size(), 100000u * 2 + 4);
  // Tear down iteratively too: unwrap one level at a time.
  while (v.is_array() && !v.as_array().empty()) {
    // The element is moved out to a variable of its own first, because assigning to v replaces the
    // array that holds it.
    Value inner = std::move(v.as_array()[0]);
    v = std::move(inner);
  }
}

TEST(JsonParse, ReadsGenericValuesWithSortedKeysAndLastDuplicateWins) {
  auto v = parse(" {\"b\": [1, -2, 3.0, 18446744073709551615, 1e400000000000000000000],"
                 " \"a\": {\"k\": 1, \"k\": 2}, \"s\": \"\\u00e9\\ud83d\\ude00\"} ");
  ASSERT_FALSE(v) << "1e400... is out of range";
  v = parse(" {\"b\": [1, -2, 3.0, 18446744073709551615, 100000000000000000000],"
            " \"a\": {\"k\": 1, \"k\": 2}, \"s\": \"\\u00e9\\ud83d\\ude00\"} ");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(to_text(*v),
            "{\"a\":{\"k\":2},\"b\":[1,-2,3.0,18446744073709551615,1e20],\"s\":\"\xc3\xa9\xf0\x9f\x98\x80\"}");
  EXPECT_TRUE((*v)["b"].as_array()[0].is_int());
  EXPECT_TRUE((*v)["b"].as_array()[2].is_float());
  EXPECT_TRUE((*v)["b"].as_array()[3].is_uint());
}

TEST(JsonParse, IntegerBoundsAndTinyFloats) {
  // The third number is one below INT64_MIN and falls back to a float. 1e-400 underflows to zero
  // and is accepted, whereas 1e400 is an error.
  auto v = parse("[-9223372036854775808, 9223372036854775807, -9223372036854775809, 1e-400, -0]");
  ASSERT_TRUE(v) << v.error().text();
  const Array& a = v->as_array();
  EXPECT_EQ(a[0].as_int(), INT64_MIN);
  EXPECT_EQ(a[1].as_int(), INT64_MAX);
  EXPECT_TRUE(a[2].is_float());
  EXPECT_EQ(a[3].as_float(), 0.0);
  EXPECT_TRUE(a[4].is_int());
}

TEST(JsonParse, SyntaxMessagesWithLineAndColumn) {
  // Columns count from 1 and name the byte that broke the rule; when the input ends too soon, they
  // name the last byte read, hence column 0 for empty input.
  struct Case {
    const char* in;
    const char* text;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\"}", "expected `,` or `}` at line 1 column 8"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"tru3", "expected ident at line 1 column 4"},
      {"[x]", "expected value at line 1 column 2"},
      {"\"\\x\"", "invalid escape at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "invalid number at line 1 column 2"},
      {"-", "invalid number at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"\"\\udc00\"", "invalid unicode code point at line 1 column 7"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\u12\"", "unexpected end of hex escape at line 1 column 6"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"1 2", "trailing characters at line 1 column 3"},
      {"[\n1,\n  x]", "expected value at line 3 column 3"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.in);
    ASSERT_FALSE(v) << c.in;
    EXPECT_EQ(v.error().kind, ReadError::Kind::Syntax) << c.in;
    EXPECT_EQ(v.error().positioned(), c.text) << c.in;
  }
}

TEST(JsonParse, NestingLimitIs128Levels) {
  std::string ok = std::string(128, '[') + std::string(128, ']');
  EXPECT_TRUE(parse(ok));
  std::string deep = std::string(129, '[') + std::string(129, ']');
  auto v = parse(deep);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "recursion limit exceeded");
  // Far deeper input is refused the same way, without touching the stack.
  auto huge = parse(std::string(1000000, '['));
  // The brackets are never closed, so a parser that read to the end would report EOF; the limit's
  // message shows that it stopped earlier.
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().message, "recursion limit exceeded");
}

TEST(JsonParse, ErrorsInsideValuesCarryThePath) {
  auto v = parse("{\"a\": [1, {\"b\": [true, x]}]}");
  ASSERT_FALSE(v);
  // Indexes count from 0: x is the second element of b, which sits in the second element of a.
  EXPECT_EQ(v.error().path, "a[1].b[1]");
  v = parse("{\"a\": [1,]}");
  ASSERT_FALSE(v);
  // A trailing comma is the list's own error, so the path ends at the list and has no index.
  EXPECT_EQ(v.error().path, "a");
  EXPECT_EQ(v.error().message, "trailing comma");
}

}  // namespace
}  // namespace tamrisk::json
