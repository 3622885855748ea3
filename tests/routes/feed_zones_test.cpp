// One calendar, the same occurrences everywhere: in each of six zones, a
// seeded set of series over every rule kind (many aimed at the days the
// clocks change, some begun at the second pass of a repeated hour, some
// all-day, some with occurrences detached, moved or skipped) is shown by the
// page after a reload (its own expansion, tests/ics_readers/page.mjs, over
// the rows and taken-out starts the API answers for each month it loads),
// by the export and by a share link's feed, each read back by every reader
// of support/ics_readers.h. All of them must show the same occurrences: a
// timed one at the same second, an all-day one on the same local day.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "domain/clock.h"
#include "domain/local_time.h"
#include "domain/recurrence.h"
#include "json/reader.h"
#include "support/ics_readers.h"
#include "support/local_zone.h"
#include "support/task_api.h"

namespace tamrisk::routes {
namespace {

using domain::kDayMs;
using testing::TaskApi;
using testing::TaskDraft;

constexpr int64_t kMinuteMs = 60'000;
constexpr int64_t kNow = 1'781'524'800'000;  // 2026-06-15 12:00 UTC
constexpr int64_t kFrom = kNow - 180 * kDayMs;
constexpr int64_t kTo = kNow + 300 * kDayMs;
constexpr int kSeries = 150;
constexpr int64_t kLoadMs = 42 * kDayMs;  // a month view's six weeks

struct Seeded {
  std::string id;
  std::string rule;
  int64_t start;
  bool all_day;
  std::string what;  // for a failure's message
};

// The wall-clock spans [from, to) of the zone's changes, with the local day.
struct Change {
  int64_t wall_from, wall_to;
  int64_t least_offset, most_offset;
};

std::vector<Change> changes_between(int64_t from, int64_t to) {
  std::vector<Change> out;
  for (const auto& c : domain::zone_changes(from, to)) {
    const int64_t least = std::min(c.before.offset_ms, c.after.offset_ms);
    const int64_t most = std::max(c.before.offset_ms, c.after.offset_ms);
    if (least != most) out.push_back({c.at + least, c.at + most, least, most});
  }
  return out;
}

std::string run(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buffer[4096];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  EXPECT_EQ(::pclose(pipe), 0) << command << "\n" << output;
  return output;
}

class FeedZones : public TaskApi, public ::testing::TestWithParam<const char*> {
 protected:
  FeedZones() : zone_(GetParam()) { clock.set(kNow); }

  // The index-th series: its kind by the index, aimed (two in three, where
  // the zone's clocks change) at a change's day, at a time the change skips
  // or repeats or near it, and begun on that day or some periods before it;
  // else on a day and at a time of the generator's choosing.
  Seeded seed(int index, std::mt19937& random, const std::vector<Change>& changes) {
    auto pick = [&](int64_t n) { return static_cast<int64_t>(random() % static_cast<uint32_t>(n)); };
    const int kind = index % 11;
    const bool aimed = !changes.empty() && pick(3) != 0;
    int64_t day = 0, time = 0;
    bool second_pass = false;
    const Change* change = nullptr;
    if (aimed) {
      change = &changes[pick(static_cast<int64_t>(changes.size()))];
      const int64_t wall = pick(2) ? change->wall_from + pick((change->wall_to - change->wall_from) / kMinuteMs) * kMinuteMs
                                   : change->wall_from - kDayMs / 2 + pick(96) * 15 * kMinuteMs;
      day = domain::floor_div(wall, kDayMs);
      time = domain::floor_mod(wall, kDayMs);
      second_pass = pick(4) == 0;
    } else {
      day = domain::floor_div(kFrom, kDayMs) - 400 + pick(800);
      time = pick(96) * 15 * kMinuteMs;
    }
    const domain::CivilDate date = domain::civil_from_days(day);
    const int64_t weekday = domain::weekday_of_days(day);
    const int64_t nth = (date.day - 1) / 7 + 1;
    const int64_t back = aimed ? pick(4) : 0;  // periods before the aimed day
    int64_t first_day = day;
    std::string rule;
    auto end_of = [&] {
      switch (pick(3)) {
        case 0: return std::string("never");
        case 1: return "after:" + std::to_string(5 + pick(40));
        default: return std::string("on:{end}");
      }
    };
    switch (kind) {
      case 0: {
        const int64_t n = 1 + pick(3);
        rule = "daily:" + std::to_string(n);
        first_day = day - back * n;
        break;
      }
      case 1:
        rule = "workdays";
        first_day = day - 7 * back;
        break;
      case 2: {
        const int64_t n = 1 + pick(2);
        rule = "weekly:" + std::to_string(n);
        first_day = day - 7 * n * back;
        break;
      }
      case 3: {
        const int64_t dom = aimed ? date.day : 1 + pick(31);
        rule = "monthly:" + std::to_string(dom);
        first_day = domain::days_from_civil(date.year, date.month - back, aimed ? date.day : 1 + pick(28));
        break;
      }
      case 4: {
        const int64_t k = aimed ? nth : 1 + pick(5), w = aimed ? weekday : pick(7);
        rule = "monthly_nth:" + std::to_string(k) + ":" + std::to_string(w);
        first_day = aimed ? day - 7 * 4 * back : day;  // some weeks earlier: the rule finds its own first
        break;
      }
      case 5: {
        // A leap day now and then, which has no RRULE form.
        const int64_t m = aimed ? date.month : 1 + pick(12), d = aimed ? date.day : (pick(5) == 0 ? 29 : 1 + pick(28));
        rule = "yearly:" + std::to_string(m) + "-" + std::to_string(d);
        first_day = domain::days_from_civil(date.year - (back > 1 ? 1 : 0), m, d);
        break;
      }
      case 6: {
        const int64_t n = 1 + pick(3);
        rule = "ivl:" + std::to_string(n) + ":d::" + end_of();
        first_day = day - back * n;
        break;
      }
      case 7: {
        const int64_t n = 1 + pick(2);
        std::set<int64_t> days = {weekday};
        for (int i = pick(3); i > 0; --i) days.insert(pick(7));
        std::string list;
        for (int64_t d : days) list += (list.empty() ? "" : ",") + std::to_string(d);
        rule = "ivl:" + std::to_string(n) + ":w:" + list + ":" + end_of();
        first_day = day - 7 * n * back;
        break;
      }
      case 8: {
        const int64_t n = 1 + pick(2);
        rule = "ivl:" + std::to_string(n) + ":m::" + end_of();
        first_day = domain::days_from_civil(date.year, date.month - n * back, aimed ? date.day : 1 + pick(31));
        break;
      }
      case 9: {
        const int64_t k = aimed ? nth : 1 + pick(5), w = aimed ? weekday : pick(7);
        rule = "ivl:1:m:nth:" + std::to_string(k) + ":" + std::to_string(w) + ":" + end_of();
        first_day = aimed ? day - 7 * 4 * back : day;
        break;
      }
      default:
        rule = "ivl:1:y::" + end_of();
        first_day = domain::days_from_civil(date.year - (back > 1 ? 1 : 0), date.month, date.day);
        break;
    }
    const bool all_day = pick(5) == 0;
    int64_t start = domain::from_local(first_day, all_day ? (pick(2) ? 0 : 20 * 3'600'000) : time);
    // The second pass of a repeated hour, on the aimed day itself.
    if (second_pass && !all_day && first_day == day) {
      const int64_t later = start + change->most_offset - change->least_offset;
      if (domain::to_local(later) == domain::to_local(start)) start = later;
    }
    if (const size_t at = rule.find("{end}"); at != std::string::npos)
      rule.replace(at, 5, std::to_string(start + (30 + pick(400)) * kDayMs));
    const std::optional<int64_t> end =
        all_day ? std::optional<int64_t>(start + pick(3) * kDayMs)
                : (pick(10) == 0 ? std::nullopt : std::optional<int64_t>(start + (30 + pick(150)) * kMinuteMs));
    Seeded s{put(TaskDraft().titled(rule).at(start, end).repeating(rule)), rule, start, all_day, {}};
    if (all_day) {
      auto conn = db.write();
      domain::TaskPatch patch;
      patch.all_day = true;
      EXPECT_TRUE(tasks::patch(conn, s.id, patch).has_value());
    }
    const domain::LocalTime local = domain::to_local(start);
    const domain::CivilDate shown = domain::civil_from_days(local.day);
    s.what = fmt::format("{} from {}-{:02}-{:02} {:02}:{:02}{}{}", rule, shown.year, shown.month, shown.day,
                         local.ms_of_day / 3'600'000, local.ms_of_day / 60'000 % 60, all_day ? " all-day" : "",
                         start != domain::from_local(local.day, local.ms_of_day) ? " (second pass)" : "");
    return s;
  }

  // Takes one occurrence in the window out of the series: detached (and
  // sometimes moved) or skipped. Answers the copy's id, if one was made.
  std::optional<std::string> take_out(const Seeded& s, std::mt19937& random) {
    const auto starts = domain::occurrence_starts(*domain::parse_repeat_rule(s.rule), s.start, kFrom, kTo);
    if (starts.empty()) return std::nullopt;
    const int64_t at = starts[random() % starts.size()];
    if (random() % 3 == 0) {
      auto conn = db.write();
      EXPECT_TRUE(tasks::skip_occurrence(conn, s.id, at, kNow).has_value());
      return std::nullopt;
    }
    auto copy = call("POST", "/api/tasks/" + s.id + "/detach", "{\"startAt\":" + std::to_string(at) + "}", bob);
    EXPECT_EQ(copy.status, 200) << copy.body;
    const std::string id = task_of(copy).id;
    if (random() % 2 == 0) {
      const int64_t moved = at + 5 * 3'600'000;
      EXPECT_EQ(call("PATCH", "/api/tasks/" + id, "{\"startAt\":" + std::to_string(moved) + ",\"endAt\":" +
                                                      std::to_string(moved + 3'600'000) + "}",
                     bob)
                    .status,
                200);
    }
    return id;
  }

  testing::LocalZone zone_;
};

using Shown = std::set<std::pair<std::string, int64_t>>;  // (task id, second or local day)

TEST_P(FeedZones, ThePageBothFeedsAndEveryReaderShowTheSameOccurrences) {
  const std::vector<Change> changes = changes_between(kFrom, kTo);
  std::mt19937 random(20261217);
  std::map<std::string, Seeded> seeded;  // by id, copies under their own id
  std::set<std::string> all_day_ids;
  for (int i = 0; i < kSeries; ++i) {
    Seeded s = seed(i, random, changes);
    if (s.all_day) all_day_ids.insert(s.id);
    if (random() % 4 == 0)
      if (auto copy = take_out(s, random)) {
        if (s.all_day) all_day_ids.insert(*copy);
        seeded[*copy] = {*copy, "", 0, s.all_day, "copy detached from " + s.what};
      }
    seeded[s.id] = s;
  }
  auto key = [&](const std::string& id, int64_t at) {
    return std::make_pair(id, all_day_ids.contains(id) ? domain::to_local(at).day : domain::floor_div(at, 1000));
  };
  // All-day occurrences are compared by their day: a reader gives its local
  // midnight, the page its start, which on the window's first and last days
  // may lie on either side of the window's edge.
  const int64_t first_day = domain::to_local(kFrom).day, last_day = domain::to_local(kTo).day;
  auto inside = [&](const std::pair<std::string, int64_t>& k) {
    return !all_day_ids.contains(k.first) || (k.second > first_day && k.second < last_day);
  };

  // The page: every month view over the window, as it loads and expands it.
  std::string loads = "[";
  for (int64_t from = kFrom; from < kTo; from += kLoadMs) {
    const int64_t to = std::min(kTo, from + kLoadMs);
    const std::string range = "?from=" + std::to_string(from) + "&to=" + std::to_string(to);
    auto rows = call("GET", "/api/tasks" + range, {}, bob);
    auto taken = call("GET", "/api/tasks/taken-out" + range, {}, bob);
    ASSERT_EQ(rows.status, 200) << rows.body;
    ASSERT_EQ(taken.status, 200) << taken.body;
    loads += fmt::format("{}{{\"from\":{},\"to\":{},\"selected\":{},\"tasks\":{},\"takenOut\":{}}}",
                         loads.size() > 1 ? "," : "", from, to, from + kLoadMs / 2, rows.body, taken.body);
  }
  loads += "]";
  testing::TempDir dir;
  std::ofstream(dir / "loads.json") << loads;
  Shown page;
  {
    std::istringstream lines(run("node " + (testing::ics_readers_dir() / "page.mjs").string() + " " +
                                 (dir / "loads.json").string() + " 2>&1"));
    for (std::string id, at; lines >> id >> at;)
      if (const auto k = key(id, std::stoll(at)); inside(k)) page.insert(k);
  }
  ASSERT_GT(page.size(), static_cast<size_t>(kSeries)) << "the page showed too little to compare";

  auto share = call("POST", "/api/share", R"({"scope":"all"})", bob);
  ASSERT_EQ(share.status, 200) << share.body;
  const std::string share_path = json::parse(share.body)->find("icsPath")->as_string();
  const std::pair<const char*, std::string> feeds[] = {
      {"export", call("GET", "/api/export.ics", {}, bob).body},
      {"share feed", call("GET", share_path, {}, "").body},
  };
  auto task_of_uid = [&](std::string uid) {
    uid = uid.substr(0, uid.find('@'));
    if (!seeded.contains(uid) && uid.rfind('-') != std::string::npos) uid = uid.substr(0, uid.rfind('-'));
    return uid;
  };
  for (const auto& [feed_name, text] : feeds) {
    for (const char* reader : {"python", "icaljs", "dateutil"}) {
      SCOPED_TRACE(std::string(feed_name) + " read by " + reader);
      const auto reading = testing::read_feed_with(reader, text, kFrom, kTo);
      Shown shown;
      for (const auto& [uid, at] : reading.starts)
        if (const auto k = key(task_of_uid(uid), at); inside(k)) shown.insert(k);
      std::vector<std::string> differences;
      auto describe = [&](const char* side, const std::pair<std::string, int64_t>& k) {
        const auto found = seeded.find(k.first);
        const int64_t at = all_day_ids.contains(k.first) ? k.second * kDayMs : k.second * 1000;
        differences.push_back(fmt::format("{} only: {} at {} ({})", side,
                                          found == seeded.end() ? k.first : found->second.what, at,
                                          all_day_ids.contains(k.first) ? "local day" : "instant"));
      };
      for (const auto& k : page)
        if (!shown.contains(k)) describe("page", k);
      for (const auto& k : shown)
        if (!page.contains(k)) describe(reader, k);
      std::string listed;
      for (size_t i = 0; i < differences.size() && i < 25; ++i) listed += differences[i] + "\n";
      EXPECT_EQ(differences.size(), 0u) << listed;
      EXPECT_TRUE(reading.doubled.empty()) << reading.doubled.size() << " occurrences shown twice";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SixZones, FeedZones,
                         ::testing::Values("Asia/Shanghai", "Europe/Berlin", "America/New_York",
                                           "Australia/Sydney", "America/Santiago", "Australia/Lord_Howe"),
                         [](const auto& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '/') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace tamrisk::routes
