// The HTML pages against golden fixtures, and the time texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>

#include "server/pages.h"
#include "support/local_zone.h"

namespace tamrisk::routes {
namespace {

std::string golden(const std::string& name) {
  // Binary mode keeps the fixture's bytes as they are. A file that cannot be opened gives an empty
  // string, so the comparison in the test fails instead of this helper.
  std::ifstream in(std::string(TAMRISK_SOURCE_DIR) + "/tests/server/golden/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

using tamrisk::testing::LocalZone;

constexpr int64_t k0612_0900_utc = 1718182800000;  // 2024-06-12T09:00:00Z

TEST(Pages, AnswerPageShell) {
  // Only the name is escaped here; the rest goes in as written.
  std::string body = server::answer_body("好，" + html_escape("小<王> & \"朋友\"") + " 会去",
                                         "你已经出现在这条活动的参与者里了。");
  EXPECT_EQ(html_page("已参加", body), golden("answer_page.html"));
}

TEST(Pages, SharePage) {
  // POSIX zone strings count westward, so "CST-8" is eight hours ahead of UTC. The first task, 8 h
  // before 09:00Z, thus starts at 09:00 local time, and the night one runs from 22:00 to 06:00 the
  // next day.
  LocalZone zone("CST-8");
  domain::ShareToken link;
  link.scope = "all";
  domain::Task a;
  a.title = "a <b> & c";
  a.start_at = k0612_0900_utc - 8 * 3'600'000;
  a.note = "  带 <备注>\n第二行";
  domain::Task birthday;
  birthday.title = "生日";
  birthday.start_at = k0612_0900_utc + 86'400'000;
  birthday.all_day = true;
  // Blanks only, one of them the ideographic space U+3000, which an ASCII trim would leave.
  birthday.note = " \u3000 ";
  domain::Task open;
  open.title = "未定";
  domain::Task night;
  night.title = "夜车";
  night.start_at = k0612_0900_utc + 5 * 3'600'000;
  night.end_at = *night.start_at + 8 * 3'600'000;
  EXPECT_EQ(share_page_html(link, {a, birthday, open, night}), golden("share_page.html"));

  link.scope = "task";
  std::string one = share_page_html(link, {});
  EXPECT_NE(one.find("<h1>一条日程</h1><div class='sub'>只读 · 共 0 条 · 由 Tamrisk 分享</div><ul></ul>"),
            std::string::npos);
}

TEST(Pages, LinkExpiredPage) {
  auto r = link_expired_page();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(*r.headers.get("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(r.body, golden("link_expired.html"));
}

TEST(Pages, EventWhenTextInLocalTime) {
  LocalZone zone("UTC");
  domain::Task t;
  EXPECT_EQ(event_when_text(t), "（这条活动还没有定时间）");
  t.start_at = k0612_0900_utc;
  EXPECT_EQ(event_when_text(t), "06 月 12 日 09:00");
  t.end_at = k0612_0900_utc + 90 * 60'000;
  EXPECT_EQ(event_when_text(t), "06 月 12 日 09:00 – 10:30");
  t.end_at = k0612_0900_utc + 86'400'000;  // the end's day is not shown
  EXPECT_EQ(event_when_text(t), "06 月 12 日 09:00 – 09:00");
  // Both times are still set; the all-day flag takes precedence over them.
  t.all_day = true;
  EXPECT_EQ(event_when_text(t), "06 月 12 日 · 全天");
  // For an instant out of range the date gives a placeholder text, but the time gives an empty
  // string.
  EXPECT_EQ(local_date_text(INT64_MAX), "（时间未知）");
  EXPECT_EQ(local_time_text(INT64_MAX), "");
}

TEST(Pages, LocalTextsFollowTheMachinesZone) {
  LocalZone zone("Asia/Shanghai");
  EXPECT_EQ(local_date_text(k0612_0900_utc + 15 * 3'600'000), "06 月 13 日");
  // Shanghai is eight hours ahead: 09:00Z reads 17:00.
  EXPECT_EQ(local_time_text(k0612_0900_utc), "17:00");
}

TEST(Pages, HtmlEscapeLeavesQuotes) {
  // An ampersand is escaped even where it already begins an entity, so text must pass through once
  // only. Quotes stay, which suits element text but not a quoted attribute value.
  EXPECT_EQ(html_escape("<a href=\"x\">&amp;'"), "&lt;a href=\"x\"&gt;&amp;amp;'");
}

}  // namespace
}  // namespace tamrisk::routes
