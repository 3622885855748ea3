// The shared table of repeat cases (tests/data/repeat_cases.json), run
// against the server's expander. The page's unit tests run the same table,
// so a case that passes here and fails there, or the other way round, is a
// disagreement between the two expanders.
//
// Local times of the table are read with mktime, apart from the expander's
// own reckoning; a case without a zone runs in each of the zones the page's
// tests run in.
#include <gtest/gtest.h>

#include <ctime>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "domain/recurrence.h"
#include "json/reader.h"
#include "support/file_bytes.h"
#include "support/local_zone.h"

namespace tamrisk::domain {
namespace {

const json::Value& table() {
  static const json::Value value = [] {
    auto parsed = json::parse(
        testing::file_bytes(std::string(TAMRISK_SOURCE_DIR) + "/tests/data/repeat_cases.json"));
    if (!parsed) ADD_FAILURE() << parsed.error().text();
    return parsed ? *parsed : json::Value::object();
  }();
  return value;
}

const json::Array& list(std::string_view key) {
  static const json::Array empty;
  const json::Value* found = table().find(key);
  return found && found->is_array() ? found->as_array() : empty;
}

std::string text(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  return found && found->is_string() ? found->as_string() : std::string();
}

// "YYYY-MM-DDTHH:MM[:SS][+HH:MM|Z]" as an instant: with an offset exactly,
// without one as the local clock's time.
int64_t instant(const std::string& time) {
  static const std::regex form(
      R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d)(?::(\d\d))?(Z|([+-])(\d\d):(\d\d))?)");
  std::smatch m;
  if (!std::regex_match(time, m, form)) {
    ADD_FAILURE() << "unreadable time in the table: " << time;
    return 0;
  }
  std::tm tm{};
  tm.tm_year = std::stoi(m[1]) - 1900;
  tm.tm_mon = std::stoi(m[2]) - 1;
  tm.tm_mday = std::stoi(m[3]);
  tm.tm_hour = std::stoi(m[4]);
  tm.tm_min = std::stoi(m[5]);
  tm.tm_sec = m[6].matched ? std::stoi(m[6]) : 0;
  if (!m[7].matched) {
    tm.tm_isdst = -1;
    return static_cast<int64_t>(std::mktime(&tm)) * 1000;
  }
  int64_t offset = 0;
  if (m[8].matched) offset = (m[8] == "-" ? -1 : 1) * (std::stoi(m[9]) * 3600 + std::stoi(m[10]) * 60);
  return (static_cast<int64_t>(timegm(&tm)) - offset) * 1000;
}

// Every {time} of a rule text replaced by its instant.
std::string with_instants(const std::string& rule) {
  static const std::regex braces(R"(\{([^}]*)\})");
  std::string out;
  auto at = rule.cbegin();
  for (std::sregex_iterator it(rule.begin(), rule.end(), braces), end; it != end; ++it) {
    out.append(at, (*it)[0].first);
    out += std::to_string(instant((*it)[1]));
    at = (*it)[0].second;
  }
  out.append(at, rule.cend());
  return out;
}

void run_case(const json::Value& c) {
  const std::string name = text(c, "name");
  SCOPED_TRACE(name);
  const auto rule = parse_repeat_rule(with_instants(text(c, "rule")));
  ASSERT_TRUE(rule) << text(c, "rule");
  const int64_t start = instant(text(c, "start"));
  const int64_t from = c.find("from") ? instant(text(c, "from")) : start;
  const int64_t to = instant(text(c, "to"));
  std::set<int64_t> taken_out;
  if (const json::Value* taken = c.find("takenOut"))
    for (const auto& t : taken->as_array()) taken_out.insert(instant(t.as_string()));
  const std::vector<int64_t> got = occurrence_starts(*rule, start, from, to, taken_out);
  if (const json::Value* count = c.find("wantCount")) {
    EXPECT_EQ(static_cast<int64_t>(got.size()), *count->integer());
    return;
  }
  std::vector<int64_t> want;
  for (const auto& t : c.find("want")->as_array()) want.push_back(instant(t.as_string()));
  EXPECT_EQ(got, want);
}

TEST(RepeatCases, TheTableIsThere) {
  EXPECT_GT(list("cases").size(), 20u);
  EXPECT_FALSE(list("readable").empty());
  EXPECT_FALSE(list("unreadable").empty());
}

TEST(RepeatCases, RuleTextsReadOrNot) {
  for (const auto& rule : list("readable"))
    EXPECT_TRUE(parse_repeat_rule(rule.as_string())) << rule.as_string();
  for (const auto& rule : list("unreadable"))
    EXPECT_FALSE(parse_repeat_rule(rule.as_string())) << rule.as_string();
}

TEST(RepeatCases, EveryCaseGivesItsStartsInItsZone) {
  for (const auto& c : list("cases")) {
    const std::string zone = text(c, "zone");
    if (zone.empty()) {
      for (const char* ambient : {"Asia/Shanghai", "Europe/Berlin"}) {
        testing::LocalZone pinned(ambient);
        SCOPED_TRACE(ambient);
        run_case(c);
      }
    } else {
      testing::LocalZone pinned(zone.c_str());
      run_case(c);
    }
  }
}

}  // namespace
}  // namespace tamrisk::domain
