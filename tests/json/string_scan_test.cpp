// Strings are read in runs of plain bytes, many at a time: whatever ends a
// run (the closing quote, an escape, a control byte, UTF-8) must be found
// wherever it falls, at the start, the middle or the end of a block, and
// after the last whole block of the text.
#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"

namespace tamrisk::json {
namespace {

struct Stop {
  const char* what;
  std::string bytes;     // put into the string as it is written
  std::string decoded;   // what the string then holds, when it reads
  bool reads;
};

const Stop kStops[] = {
    {"an escape", "\\n", "\n", true},
    {"an escaped quote", "\\\"", "\"", true},
    {"a two-byte character", "\xC3\xA9", "\xC3\xA9", true},
    {"a three-byte character", "\xE6\x97\xA5", "\xE6\x97\xA5", true},
    {"DEL, which is plain", "\x7F", "\x7F", true},
    {"a control byte", "\x01", "", false},
    {"a byte that begins no character", "\xFF", "", false},
    {"a quote, which ends the string early", "\"", "", false},
};

TEST(JsonStringScan, WhatEndsARunIsFoundAtEveryPlace) {
  for (const Stop& stop : kStops) {
    for (size_t length = 0; length <= 70; ++length) {
      for (size_t at = 0; at <= length; ++at) {
        const std::string before(at, 'a'), after(length - at, 'b');
        const std::string inner = before + stop.bytes + after;
        SCOPED_TRACE(::testing::Message() << stop.what << ", " << at << " of " << length);
        const auto value = parse("\"" + inner + "\"");
        const auto key = parse("{\"" + inner + "\":1}");
        ASSERT_EQ(value.has_value(), stop.reads);
        ASSERT_EQ(key.has_value(), stop.reads);
        if (!stop.reads) continue;
        const std::string expected = before + stop.decoded + after;
        ASSERT_EQ(value->as_string(), expected);
        ASSERT_NE(key->find(expected), nullptr);
      }
    }
  }
}

TEST(JsonStringScan, AStringCutOffAnywhereIsRefused) {
  const std::string whole = "\"" + std::string(40, 'x') + "\"";
  for (size_t cut = 1; cut < whole.size(); ++cut)
    EXPECT_FALSE(parse(std::string_view(whole).substr(0, cut)).has_value()) << cut;
}

}  // namespace
}  // namespace tamrisk::json
