// The invitation mail bodies against golden files (time zone pinned), and the
// small pieces they are made of: escaping, the receipt code, dates.
//
// TAMRISK_WRITE_GOLDEN=1 rewrites the golden files from the current output;
// read the difference before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "services/inbox/reply.h"
#include "services/mail_bodies.h"
#include "support/local_zone.h"

namespace tamrisk::mail {
namespace {

using testing::LocalZone;

// The path is built from the source folder given at compile time, so the tests do not depend on
// the working directory.
std::string golden_path(const std::string& name) {
  return std::string(TAMRISK_SOURCE_DIR) + "/tests/services/golden/" + name;
}

void expect_golden(const std::string& name, const std::string& actual) {
  // Only the value "1" turns on writing. Such a run returns before the comparison, so its success
  // says nothing about the golden files.
  if (const char* write = std::getenv("TAMRISK_WRITE_GOLDEN"); write && std::string(write) == "1") {
    std::ofstream(golden_path(name), std::ios::binary) << actual;
    return;
  }
  std::ifstream in(golden_path(name), std::ios::binary);
  // ASSERT leaves only this helper, so the calling test goes on with its remaining checks after a
  // missing file.
  ASSERT_TRUE(in) << "missing golden file " << name;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << name;
}

// 2026-10-18 05:25 UTC and two hours later; 13:25 and 15:25 in UTC+8.
constexpr int64_t kStart = 1792301100000;
constexpr int64_t kEnd = 1792308300000;
// 2026-12-25 12:00 UTC.
constexpr int64_t kChristmas = 1798200000000;

// Name and title carry angle brackets, an ampersand and quotes, so the golden files also show how
// each body treats them.
TaskMail task(bool all_day, std::string place) {
  return {"小<王> & \"朋友\"", "wang@x.test", "Tamrisk", "周六 <爬山>", "10 月 18 日 13:25 – 15:25",
          kStart, kEnd, all_day, std::move(place)};
}

TEST(MailBodies, HtmlEscape) {
  EXPECT_EQ(html_escape("A&B <x> 'y'"), "A&amp;B &lt;x&gt; &#39;y&#39;");
  EXPECT_EQ(html_escape("\"q\""), "&quot;q&quot;");
  EXPECT_EQ(html_escape("中文"), "中文");
}

TEST(MailBodies, ReceiptCode) {
  struct Case {
    std::string link, code;
  };
  // The code is the last path segment, cut to 12 characters. The query is removed first, so the
  // slashes in "?x=/y/z" do not count, and a trailing slash is ignored: "/r/abc/" gives abc.
  const Case cases[] = {
      {"http://h/e/1234567890123456?act=accept", "123456789012"},
      {"http://h/r/abc/", "abc"},
      {"?act=accept", ""},
      {"http://h/e/short", "short"},
      {"http://h/e/abcdef123456789?x=/y/z", "abcdef123456"},
  };
  for (const Case& c : cases) EXPECT_EQ(receipt_code(c.link), c.code) << c.link;
}

TEST(MailBodies, DatesAndTimesAreLocal) {
  // POSIX zone strings count hours west of Greenwich as positive, so "CST-8" is UTC+8 and 05:25
  // UTC reads 13:25.
  LocalZone zone("CST-8");
  EXPECT_EQ(fmt_date(kStart), "2026-10-18");
  EXPECT_EQ(fmt_time(kStart), "13:25");
  EXPECT_EQ(fmt_date(std::nullopt), "—");
  EXPECT_EQ(fmt_time(std::nullopt), "—");
  // A time too far away for the calendar gives the same dash as no time.
  EXPECT_EQ(fmt_date(INT64_MAX), "—");
  // The division to seconds must round down: -1 ms belongs to 23:59:59 UTC, which is 07:59 here,
  // while rounding toward zero would give 08:00.
  EXPECT_EQ(fmt_time(-1), "07:59");  // one millisecond before 1970 is still a time
}

TEST(MailBodies, TaskInvitation) {
  LocalZone zone("CST-8");
  const std::string link = "http://h:8787/e/0123456789abcdef0123456789abcdef";
  // The HTML body takes one link for each answer, the text body only the bare link.
  expect_golden("task_invite.html", task_invite_html(task(false, "香山 & 东门"), link + "?act=accept",
                                                     link + "?act=decline"));
  expect_golden("task_invite.txt", task_invite_text(task(false, "香山 & 东门"), link));

  // All day: one date cell; a place of blanks gives no place row in HTML
  // but keeps its line in the text.
  TaskMail all_day = task(true, "  ");
  // Without a start the date cell shows a dash but still says all day. The end time is still set,
  // and its cell must be absent all the same.
  all_day.start_at.reset();
  std::string html = task_invite_html(all_day, link + "?act=accept", link + "?act=decline");
  EXPECT_NE(html.find(">日期</div>"), std::string::npos);
  EXPECT_NE(html.find(">—</div><div class=\"tk-dim\" style=\"font-size:13px;color:#6F6E6B;\">全天<"),
            std::string::npos);
  EXPECT_EQ(html.find("结束时间"), std::string::npos);
  EXPECT_EQ(html.find(">地点<"), std::string::npos);
  EXPECT_NE(task_invite_text(all_day, link).find("\n地点：  \n"), std::string::npos);

  TaskMail open_end = task(false, "");
  // A timed task without an end keeps its end cell, with a dash for both the date and the time.
  open_end.end_at.reset();
  html = task_invite_html(open_end, link + "?act=accept", link + "?act=decline");
  EXPECT_NE(html.find(">结束时间</div><div class=\"tk-t1\" style=\"font-size:22px;font-weight:600;color:#111;"
                      "line-height:1.3;margin-top:4px;\">—</div><div class=\"tk-dim\" style=\"font-size:13px;"
                      "color:#6F6E6B;\">—</div>"),
            std::string::npos);
  // An empty place drops the line from the text, whereas the two blanks above kept it.
  EXPECT_EQ(task_invite_text(open_end, link).find("地点"), std::string::npos);
}

TEST(MailBodies, JoinRequestAndSignUp) {
  LocalZone zone("CST-8");
  const std::string link = "http://h:8787/r/fedcba9876543210fedcba9876543210";
  JoinMail join{"Ann's", "ann@x.test", "Tamrisk"};
  const std::string html = join_invite_html(join, link + "?act=accept", link + "?act=decline", kChristmas);
  expect_golden("join_invite.html", html);
  // Seven days after 2026-12-25 is 2027-01-01, 20:00 local time, so the deadline also crosses the
  // end of the year.
  EXPECT_NE(html.find("7 天（01 月 01 日 之前）"), std::string::npos);
  expect_golden("join_invite.txt", join_invite_text(join, link));
  // The link holds an ampersand and angle brackets and the name another ampersand, so the golden
  // page fixes how they are written.
  expect_golden("join_code.html", join_code_html("http://h:8787/?invite=c0de&x=<y>", "c0de", "Ann & Bo"));
}

// Each answerable mail says what to write back ("写「参加」或「去不了」"):
// the first word must accept and the second decline.
TEST(MailBodies, TheRepliesTheMailsSuggestAreRead) {
  const std::string link = "http://h/e/0123456789abcdef0123456789abcdef";
  const JoinMail join{"A", "a@x", "Tamrisk"};
  // Counts the bodies that reached the end of the loop, so the test cannot pass without having
  // checked all four.
  int read = 0;
  for (const std::string& body :
       {task_invite_text(task(false, ""), link),
        task_invite_html(task(false, ""), link + "?act=accept", link + "?act=decline"),
        join_invite_text(join, link), join_invite_html(join, link + "?act=accept", link + "?act=decline", kChristmas)}) {
    const size_t at = body.find("写「");
    ASSERT_NE(at, std::string::npos) << body;
    // Offsets are in bytes, as find returns them, so the length of the UTF-8 marker is taken from
    // the literal itself and not counted in characters.
    const size_t yes_at = at + std::string_view("写「").size();
    // In the HTML body too, the two suggested words must stand in one unbroken run of text; a tag
    // between the brackets would make this search fail.
    const size_t yes_end = body.find("」或「", yes_at);
    ASSERT_NE(yes_end, std::string::npos) << body;
    const size_t no_at = yes_end + std::string_view("」或「").size();
    const size_t no_end = body.find("」", no_at);
    ASSERT_NE(no_end, std::string::npos) << body;
    const std::string yes = body.substr(yes_at, yes_end - yes_at);
    const std::string no = body.substr(no_at, no_end - no_at);
    // The words are cut from the mail itself, so changing the wording without teaching
    // reply_intent the new words fails here.
    EXPECT_EQ(inbox::reply_intent(yes), inbox::kAccept) << yes;
    EXPECT_EQ(inbox::reply_intent(no), inbox::kDecline) << no;
    ++read;
  }
  EXPECT_EQ(read, 4);
}

TEST(MailBodies, RepliesQuotingEitherBodyNameTheInvitation) {
  const std::string token = "0123456789abcdef0123456789abcdef";
  const std::string link = "http://h/e/" + token;
  for (const std::string& body :
       {task_invite_text(task(false, ""), link),
        task_invite_html(task(false, ""), link + "?act=accept", link + "?act=decline"),
        join_invite_text({"A", "a@x", "Tamrisk"}, "http://h/r/" + token)}) {
    // A quoted body is recognised by the first 12 characters of the token, here 0123456789ab, the
    // same length receipt_code gives. Both /e/ and /r/ links must work, in plain text and inside
    // HTML attributes.
    EXPECT_EQ(inbox::reply_token(body), token.substr(0, 12));
  }
}

TEST(MailPreview, KindsAndDarkMode) {
  LocalZone zone("CST-8");
  const std::string light = preview_page("task", false, kChristmas);
  EXPECT_NE(light.find("周六一起去爬山"), std::string::npos);
  EXPECT_NE(light.find("[tamrisk:abcdef123456]"), std::string::npos);
  EXPECT_NE(light.find("http://127.0.0.1:1/e/abcdef123456?act=accept"), std::string::npos);
  // The constant is looked up as a whole, so the light page must not contain the override
  // anywhere.
  EXPECT_EQ(light.find(kDarkOverride), std::string::npos);

  const std::string dark = preview_page("join", true, kChristmas);
  const size_t at = dark.find(kDarkOverride);
  ASSERT_NE(at, std::string::npos);
  // The override goes in exactly once, directly before the end of the head; 7 is the length of
  // "</head>".
  EXPECT_EQ(dark.find(kDarkOverride, at + 1), std::string::npos);
  EXPECT_EQ(dark.substr(at + kDarkOverride.size(), 7), "</head>");
  EXPECT_NE(dark.find("http://127.0.0.1:1/r/abcdef123456?act=decline"), std::string::npos);

  // Kinds are compared with case, and an unknown or empty one gives the error page instead of a
  // default kind.
  for (std::string_view kind : {"JOIN", "", "other"})
    EXPECT_EQ(preview_page(kind, true, kChristmas), "<h1>kind 只能是 join / task</h1>");
}

}  // namespace
}  // namespace tamrisk::mail
