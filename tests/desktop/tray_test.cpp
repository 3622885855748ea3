/*
 * Checks the pure functions behind the tray: times become a head and a sub text, those become menu
 * entries, and the id of a clicked entry becomes an action. The current time is always passed in,
 * and the zone is fixed where a clock time is printed, so results do not depend on when or where
 * the tests run. Exact wording and order are compared because both are what the user sees.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

#include "desktop/live_segment.h"
#include "desktop/tray_menu.h"
#include "support/local_zone.h"

namespace tamrisk::main {
namespace {

constexpr int64_t kMinute = 60'000;
// 2026-03-05 00:00 at UTC+8 (2026-03-04 16:00 UTC), and t(h, m) that day.
constexpr int64_t kLocalMidnight = 1'772'640'000'000;
constexpr int64_t t(int hour, int minute, int second = 0) {
  return kLocalMidnight + (hour * 60 + minute) * kMinute + second * 1000;
}

// The clock reads the machine's zone; the tests fix it to UTC+8 (a POSIX
// zone text, so no zone database is needed).
class LiveSegmentTest : public ::testing::Test {
 protected:
  // The sign in a POSIX zone text is reversed: "-8" is eight hours ahead of UTC.
  tamrisk::testing::LocalZone zone_{"CST-8"};
};

TEST_F(LiveSegmentTest, HeadAndSubTexts) {
  struct Case {
    const char* name;
    int64_t now;
    // When both are given, current wins and the text counts to its end; otherwise the text counts
    // to the start of next.
    std::optional<ActivityTimes> current, next;
    std::optional<LiveSegment> segment;
  } cases[] = {
      {"in progress", t(14, 35), ActivityTimes{t(14, 0), t(15, 0)}, ActivityTimes{t(16, 30), t(17, 0)},
       LiveSegment{"25 分钟后结束", "▍ 14:00 ·"}},
      {"next later today", t(14, 35), std::nullopt, ActivityTimes{t(16, 30), t(17, 0)},
       LiveSegment{"1 小时 55 分钟后开始", "▍ 16:30 ·"}},
      {"exactly an hour", t(9, 0), std::nullopt, ActivityTimes{t(10, 0), std::nullopt},
       LiveSegment{"1 小时 0 分钟后开始", "▍ 10:00 ·"}},
      {"20 seconds round down", t(9, 59, 40), std::nullopt, ActivityTimes{t(10, 0), std::nullopt},
       LiveSegment{"0 分钟后开始", "▍ 10:00 ·"}},
      {"30 seconds round up", t(9, 59, 30), std::nullopt, ActivityTimes{t(10, 0), std::nullopt},
       LiveSegment{"1 分钟后开始", "▍ 10:00 ·"}},
      {"three days away, no day unit", t(8, 0), std::nullopt, ActivityTimes{t(8, 0) + 72 * 60 * kMinute, {}},
       LiveSegment{"72 小时 0 分钟后开始", "▍ 08:00 ·"}},
      {"missing end counts as 0 minutes", t(14, 35), ActivityTimes{t(14, 0), std::nullopt}, std::nullopt,
       LiveSegment{"0 分钟后结束", "▍ 14:00 ·"}},
      {"missing start counts as now", t(14, 35), std::nullopt, ActivityTimes{std::nullopt, std::nullopt},
       LiveSegment{"0 分钟后开始", "▍ 14:35 ·"}},
      {"nothing", t(14, 35), std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(live_segment_at(c.now, c.current, c.next), c.segment) << c.name;
}

TEST_F(LiveSegmentTest, ClockIsLocalHourAndMinute) {
  EXPECT_EQ(format_clock(t(0, 0)), "00:00");
  EXPECT_EQ(format_clock(t(23, 59, 59)), "23:59");
  // One millisecond before the epoch belongs to the minute before it. Rounding towards zero would
  // give 08:00 instead.
  EXPECT_EQ(format_clock(-1), "07:59");  // 1970-01-01 07:59:59 at UTC+8
  // The extremes of the type give a placeholder, not a made-up time.
  EXPECT_EQ(format_clock(std::numeric_limits<int64_t>::max()), "--:--");
  EXPECT_EQ(format_clock(std::numeric_limits<int64_t>::min()), "--:--");
}

TEST(MinutesUntil, RoundsHalfAwayAndClampsAtZero) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  EXPECT_EQ(minutes_until(90'000, 0), 2);   // 1.5 → 2
  // 89,999 / 60,000 is just under 1.5, so it rounds down.
  EXPECT_EQ(minutes_until(89'999, 0), 1);
  EXPECT_EQ(minutes_until(0, 60'000), 0);   // past targets are 0
  // The difference is 2^64 − 1, too large for int64_t, so a plain subtraction would overflow.
  // Divided by 60,000 it is about 307,445,734,561,825.86, which rounds up to the value here.
  EXPECT_EQ(minutes_until(kMax, kMin), 307'445'734'561'826);
  EXPECT_EQ(minutes_until(kMin, kMax), 0);
  // The hour part appears from 60 minutes on; 125 splits into 2 × 60 + 5.
  EXPECT_EQ(live_head(59, "后结束"), "59 分钟后结束");
  EXPECT_EQ(live_head(125, "后开始"), "2 小时 5 分钟后开始");
}

TEST(TrayMenu, FourEntriesWithoutALiveSegment) {
  using Kind = TrayMenuEntry::Kind;
  // The order is the order in the menu. The separator has no id or text and is not enabled.
  const std::vector<TrayMenuEntry> expected = {
      {Kind::Item, "show", "显示 Tamrisk", true, "Ctrl+1"},
      {Kind::Item, "settings", "设置…", true, "Ctrl+,"},
      {Kind::Separator, "", "", false, ""},
      {Kind::Item, "quit", "完全退出 Tamrisk", true, ""},
  };
  EXPECT_EQ(tray_menu_entries(std::nullopt), expected);
  EXPECT_EQ(tray_segment_log_line(std::nullopt), "托盘动态段：今天没有进行中或即将开始的活动");
}

TEST(TrayMenu, LiveGroupLeadsGreyed) {
  const LiveSegment segment{"25 分钟后结束", "▍ 14:00 ·"};
  const auto entries = tray_menu_entries(segment);
  // Three greyed entries and a separator come before the four that are there without a segment.
  ASSERT_EQ(entries.size(), 8u);
  EXPECT_EQ(entries[0], (TrayMenuEntry{TrayMenuEntry::Kind::Item, "now_head", segment.head, false, ""}));
  EXPECT_EQ(entries[1], (TrayMenuEntry{TrayMenuEntry::Kind::Item, "now_sub", segment.sub, false, ""}));
  EXPECT_EQ(entries[2], (TrayMenuEntry{TrayMenuEntry::Kind::Item, "transcribe", "启动转录", false, ""}));
  EXPECT_EQ(entries[3].kind, TrayMenuEntry::Kind::Separator);
  EXPECT_EQ(entries[4].id, "show");
  EXPECT_EQ(entries[7].id, "quit");
  EXPECT_EQ(tray_segment_log_line(segment), "托盘动态段：25 分钟后结束 / ▍ 14:00 ·");
}

TEST(TrayMenu, ActionsByItemId) {
  EXPECT_EQ(tray_action("show"), TrayAction::Show);
  EXPECT_EQ(tray_action("settings"), TrayAction::Settings);
  EXPECT_EQ(tray_action("quit"), TrayAction::Quit);
  // Ids are matched exactly, so "Show" is not "show". The greyed entries and the separator's empty
  // id lead to no action either.
  for (const char* id : {"now_head", "now_sub", "transcribe", "", "Show"})
    EXPECT_EQ(tray_action(id), TrayAction::Unhandled) << id;
}

}  // namespace
}  // namespace tamrisk::main
