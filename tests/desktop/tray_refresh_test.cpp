/*
 * Drives the tray refresher pass by pass against a fake shell that records calls and can be told
 * to fail. Each pass compares the day and the live segment with what was last applied and touches
 * the shell only for a difference. The tests differ in what happens after a failure: a day icon is
 * not tried again, while a menu is.
 */
#include "desktop/tray_menu_refresh.h"

#include <gtest/gtest.h>

#include "desktop/day_images.h"
#include "support/test_store.h"

namespace tamrisk::main {
namespace {

struct FakeShell : TrayShell {
  bool tray = true;
  // How many of the coming calls should fail; each failure uses one up.
  int image_failures = 0, build_failures = 0, set_failures = 0;
  std::optional<LiveSegment> segment;
  std::vector<std::string> calls;
  std::vector<std::vector<TrayMenuEntry>> built;

  bool has_tray() override { return tray; }
  std::expected<void, std::string> set_tray_day_image(uint32_t day) override {
    // Recorded before the failure check, so failed attempts show up in the calls as well.
    calls.push_back("tray " + std::to_string(day));
    if (image_failures > 0 && image_failures--) return std::unexpected("no image");
    return {};
  }
  void sync_launcher_icon(uint32_t day) override { calls.push_back("launcher " + std::to_string(day)); }
  void set_window_day_icon(uint32_t day) override { calls.push_back("window " + std::to_string(day)); }
  std::optional<LiveSegment> live_segment() override { return segment; }
  std::expected<void, std::string> build_tray_menu(const std::vector<TrayMenuEntry>& entries) override {
    // A failed build leaves no trace in built, which therefore counts successful builds only.
    if (build_failures > 0 && build_failures--) return std::unexpected("menu broke");
    built.push_back(entries);
    return {};
  }
  std::expected<void, std::string> set_tray_menu() override {
    calls.push_back("menu");
    if (set_failures > 0 && set_failures--) return std::unexpected("tray gone");
    return {};
  }
};

class TrayRefresherTest : public ::testing::Test {
 protected:
  // The remembered day outlives a single test, so it is put back to match today; otherwise a first
  // pass could see a day change.
  void SetUp() override { remembered_day().store(14); }
  FakeShell shell;
  uint32_t today = 14;
  // Must come after shell and today, which it refers to. The lambda reads today on each pass, so a
  // test can move the date.
  TrayRefresher refresher{shell, [this] { return today; }};
  testing::LogCapture log;
};

TEST_F(TrayRefresherTest, FirstPassRebuildsTheMenuOnceAndUnchangedTextsDoNot) {
  refresher.pass();
  refresher.pass();
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"menu"}));
  ASSERT_EQ(shell.built.size(), 1u);
  EXPECT_EQ(shell.built[0], tray_menu_entries(std::nullopt));
  EXPECT_EQ(log.count("托盘菜单已更新：None"), 1u);

  shell.segment = LiveSegment{"25 分钟后结束", "▍ 14:00 ·"};
  refresher.pass();
  refresher.pass();
  EXPECT_EQ(shell.built.size(), 2u);
  EXPECT_EQ(log.count("debug 托盘菜单已更新：Some(\"25 分钟后结束\")"), 1u);
  EXPECT_EQ(log.count("info 托盘动态段：25 分钟后结束 / ▍ 14:00 ·"), 1u);
}

TEST_F(TrayRefresherTest, MidnightMovesEveryIconOnceEvenWhenOneFails) {
  refresher.pass();
  shell.calls.clear();
  today = 15;
  shell.image_failures = 1;
  refresher.pass();
  refresher.pass();
  // The second pass adds nothing: the new day was remembered although the tray image failed, and
  // that failure did not hold back the other two icons.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"tray 15", "launcher 15", "window 15"}));
  EXPECT_EQ(remembered_day().load(), 15u);
  EXPECT_EQ(log.count("warning 换托盘图标失败：no image"), 1u);

  today = 16;
  refresher.pass();
  EXPECT_EQ(log.count("info 托盘图标已跨零点更新到 16 号"), 1u);
}

TEST_F(TrayRefresherTest, WithoutTheTrayTheLauncherAndWindowStillMove) {
  shell.tray = false;
  today = 15;
  refresher.pass();
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"launcher 15", "window 15"}));
  // No tray to give the menu to: tried again next time.
  shell.tray = true;
  refresher.pass();
  // The pass without a tray had already built a menu but could not set it, so the text did not
  // count as shown and the next pass built it again.
  EXPECT_EQ(shell.built.size(), 2u);
  EXPECT_EQ(shell.calls.back(), "menu");
}

TEST_F(TrayRefresherTest, AFailedMenuIsTriedAgainOnTheNextPass) {
  shell.build_failures = 1;
  refresher.pass();
  EXPECT_EQ(log.count("warning 重建托盘菜单失败：menu broke"), 1u);
  shell.set_failures = 1;
  refresher.pass();
  EXPECT_EQ(log.count("warning 换托盘菜单失败：tray gone"), 1u);
  refresher.pass();
  refresher.pass();
  // Pass one fails to build, pass two builds but fails to set, pass three does both and pass four
  // finds nothing to do: two builds and two attempts to set.
  EXPECT_EQ(shell.built.size(), 2u);
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"menu", "menu"}));
}

TEST(DebugForm, QuotesLikeTheLogExpects) {
  EXPECT_EQ(debug_form(std::nullopt), "None");
  // The quote and the backslash each gain a backslash: a"b\c is written as a\"b\\c inside the
  // quotes.
  EXPECT_EQ(debug_form(std::string("a\"b\\c")), "Some(\"a\\\"b\\\\c\")");
}

}  // namespace
}  // namespace tamrisk::main
