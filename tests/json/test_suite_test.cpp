// The public JSONTestSuite parsing cases: every y_ file must read, every n_
// file must be refused, and every i_ file (where the standard leaves the
// choice to the reader) gets the answer recorded below.
//
// Our i_ choices, and why:
//  - numbers too large for a double (huge positive exponents, overflowing
//    reals) are refused with "number out of range": a value we cannot hold
//    is not silently turned into infinity;
//  - numbers too small for a double read as zero, and integers beyond 64
//    bits read as doubles: both are values JSON allows, only less precise;
//  - every string that is not valid UTF-8 or whose \u escapes do not form
//    Unicode scalar values (lone or inverted surrogates, overlong or
//    truncated sequences, Latin-1 or UTF-16 text) is refused: the API keeps
//    text as UTF-8 and must never store or answer broken text;
//  - a byte order mark is no white space, so a text that starts with one is
//    refused;
//  - 500 nested arrays exceed the 128 levels we accept.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "json/reader.h"
#include "support/file_bytes.h"

namespace tamrisk::json {
namespace {

namespace fs = std::filesystem;
using tamrisk::testing::file_bytes;

// The parsing cases travel with the repository (tests/data/json-test-suite).
fs::path suite_dir() {
  fs::path p = fs::path(TAMRISK_SOURCE_DIR) / "tests/data/json-test-suite/test_parsing";
  return fs::is_directory(p) ? p : fs::path{};
}

const std::map<std::string, bool> kImplementationChoices = {
    {"i_number_double_huge_neg_exp.json", true},
    {"i_number_huge_exp.json", false},
    {"i_number_neg_int_huge_exp.json", false},
    {"i_number_pos_double_huge_exp.json", false},
    {"i_number_real_neg_overflow.json", false},
    {"i_number_real_pos_overflow.json", false},
    {"i_number_real_underflow.json", true},
    {"i_number_too_big_neg_int.json", true},
    {"i_number_too_big_pos_int.json", true},
    {"i_number_very_big_negative_int.json", true},
    {"i_object_key_lone_2nd_surrogate.json", false},
    {"i_string_1st_surrogate_but_2nd_missing.json", false},
    {"i_string_1st_valid_surrogate_2nd_invalid.json", false},
    {"i_string_UTF-16LE_with_BOM.json", false},
    {"i_string_UTF-8_invalid_sequence.json", false},
    {"i_string_UTF8_surrogate_U+D800.json", false},
    {"i_string_incomplete_surrogate_and_escape_valid.json", false},
    {"i_string_incomplete_surrogate_pair.json", false},
    {"i_string_incomplete_surrogates_escape_valid.json", false},
    {"i_string_invalid_lonely_surrogate.json", false},
    {"i_string_invalid_surrogate.json", false},
    {"i_string_invalid_utf-8.json", false},
    {"i_string_inverted_surrogates_U+1D11E.json", false},
    {"i_string_iso_latin_1.json", false},
    {"i_string_lone_second_surrogate.json", false},
    {"i_string_lone_utf8_continuation_byte.json", false},
    {"i_string_not_in_unicode_range.json", false},
    {"i_string_overlong_sequence_2_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes.json", false},
    {"i_string_overlong_sequence_6_bytes_null.json", false},
    {"i_string_truncated-utf-8.json", false},
    {"i_string_utf16BE_no_BOM.json", false},
    {"i_string_utf16LE_no_BOM.json", false},
    {"i_structure_500_nested_arrays.json", false},
    {"i_structure_UTF-8_BOM_empty_object.json", false},
};

TEST(JsonTestSuite, EveryParsingCaseGetsItsAnswer) {
  const fs::path dir = suite_dir();
  ASSERT_FALSE(dir.empty()) << "tests/data/json-test-suite not found in " << TAMRISK_SOURCE_DIR;
  int checked = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".json") continue;
    const std::string text = file_bytes(entry.path());
    const auto result = parse(text);
    bool expect_accept;
    if (name.starts_with("y_")) {
      expect_accept = true;
    } else if (name.starts_with("n_")) {
      expect_accept = false;
    } else {
      auto it = kImplementationChoices.find(name);
      ASSERT_NE(it, kImplementationChoices.end()) << name << " needs a recorded choice";
      expect_accept = it->second;
    }
    EXPECT_EQ(result.has_value(), expect_accept)
        << name << (result ? std::string(" was accepted") : " was refused: " + result.error().text());
    ++checked;
  }
  EXPECT_GT(checked, 300);
}

}  // namespace
}  // namespace tamrisk::json
