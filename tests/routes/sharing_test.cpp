// Share links through the assembled router over a temporary store: the
// signed-in routes that create, list and revoke them, and the public page and
// feed behind a token, with the store's clock pinned where minutes matter.
#include "routes/sharing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "domain/clock.h"
#include "store/share.h"
#include "store/tasks.h"
#include "support/task_rows.h"
#include "support/test_sql.h"
#include "support/api_fixture.h"

namespace tamrisk::routes {
namespace {

using testing::ApiFixture;
using testing::TaskDraft;

// Follows share links from creation to their end: signed-in calls create, list and revoke them,
// and calls without a session open the page and the feed by token. The fixture pins the clock to
// one instant, and tests move it by hand, so expiry, the view log and the request budget can be
// checked to the millisecond. Some states are made directly in the store, such as a task deleted
// or turned private after its link exists. Results are read from answers and from the share_event
// table.
constexpr int64_t kNow = 1'780'000'000'000;  // a minute boundary: 29,666,666 min + 40 s
constexpr int64_t kDay = 86'400'000;

class SharingTest : public ::testing::Test {
 protected:
  // The clock is set before the sign-ups, so nothing in a test starts from the real time. The
  // tokens returned here are what the calls pass as the signed-in user.
  SharingTest() {
    api.clock.set(kNow);
    owner = api.sign_up("owner@example.com", true);
    editor = api.sign_up("editor@example.com", false, "editor");
    viewer = api.sign_up("viewer@example.com", false, "viewer");
  }

  // Writes a task straight to the store and returns its id. The default start is one day ahead
  // with an end one hour later; no start means no end either. An empty creator_email leaves the
  // task without a creator, which the creation test needs.
  std::string task(const std::string& title, domain::Visibility visibility,
                   const std::string& creator_email, std::optional<int64_t> start = kNow + kDay) {
    TaskDraft draft = TaskDraft()
                          .titled(title)
                          .at(start, start ? std::optional<int64_t>(*start + 3'600'000) : std::nullopt)
                          .seen(visibility);
    if (!creator_email.empty()) draft.made_by(api.user_ids[creator_email]);
    return testing::put_task(api.db, draft);
  }

  // Uses EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
  // returns a value. After a refusal the test therefore goes on, and reading the id or token fails
  // later.
  json::Value create(const std::string& body, const std::string& token) {
    auto answer = api.call("POST", "/api/share", body, token);
    EXPECT_EQ(answer.status, 200) << body << " " << answer.body;
    return ApiFixture::body_json(answer);
  }

  json::Value list() {
    return ApiFixture::body_json(api.call("GET", "/api/share", {}, owner));
  }

  // The pointer leads into the listed value, so that value must outlive it. It is null when the id
  // is not listed.
  const json::Value* entry(const json::Value& listed, const std::string& id) {
    for (const auto& e : listed.find("shares")->as_array())
      if (e.find("id")->as_string() == id) return &e;
    return nullptr;
  }

  // Counts in the table itself, not through the events route, which returns at most a hundred
  // rows.
  int64_t event_count(const std::string& action) {
    auto conn = api.db.read();
    return testing::scalar_i64(conn, "SELECT count(*) FROM share_event WHERE action = '" + action + "'");
  }

  ApiFixture api;
  std::string owner, editor, viewer;
};

// Each body fails at the first check it does not pass, so the expected answers fix the order:
// scope word, presence of taskId, whether the caller can see the task, then its visibility.
TEST_F(SharingTest, CreationChecksScopeAndTaskInOrder) {
  const std::string shared = task("共享", domain::Visibility::Shared, "owner@example.com");
  const std::string others_public = task("公开", domain::Visibility::Public, "editor@example.com");
  const std::string others_private = task("他的私密", domain::Visibility::Private, "editor@example.com");
  const std::string own_private = task("我的私密", domain::Visibility::Private, "owner@example.com");
  const std::string nobodys_private = task("无主私密", domain::Visibility::Private, "");
  const std::string deleted = task("删掉的", domain::Visibility::Shared, "owner@example.com");
  {
    auto conn = api.db.write();
    // The inner block gives the write connection back before the first route call.
    ASSERT_TRUE(tasks::soft_delete(conn, deleted).value());
  }
  // "Task" with an unknown id answers for the scope, so that check runs first, and " all" shows
  // that the word is not trimmed. A missing taskId gives 400, but an empty one is looked up and
  // gives 404. Another user's private task gives the same 404 as a deleted one, so its existence
  // is not revealed. A private task without a creator is visible to the owner and so gets as far
  // as the refusal for private tasks.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"scope":"Task","taskId":"x"})", 400, "scope 只能是 task 或 all"},
      {R"({"scope":" all"})", 400, "scope 只能是 task 或 all"},
      {R"({"scope":"task"})", 400, "只分享一条活动时要给 taskId"},
      {R"({"scope":"task","taskId":""})", 404, "这条活动不存在"},
      {"{\"scope\":\"task\",\"taskId\":\"" + deleted + "\"}", 404, "这条活动不存在"},
      {"{\"scope\":\"task\",\"taskId\":\"" + others_private + "\"}", 404, "这条活动不存在"},
      {"{\"scope\":\"all\",\"taskId\":\"" + own_private + "\"}", 400,
       "私密活动不能生成公开链接 —— 先改成「共享」"},
      {"{\"scope\":\"task\",\"taskId\":\"" + nobodys_private + "\"}", 400,
       "私密活动不能生成公开链接 —— 先改成「共享」"},
      {"{\"scope\":\"task\",\"taskId\":\"" + shared + "\"}", 200, ""},
      {"{\"scope\":\"task\",\"taskId\":\"" + others_public + "\"}", 200, ""},
      {"{\"scope\":\"all\",\"taskId\":\"" + shared + "\"}", 200, ""},
      {R"({"scope":"all"})", 200, ""},
  };
  for (const auto& c : cases) {
    auto answer = api.call("POST", "/api/share", c.body, owner);
    ASSERT_EQ(answer.status, c.status) << c.body << " " << answer.body;
    if (!c.error.empty()) {
      EXPECT_EQ(ApiFixture::body_json(answer)["error"].as_string(), c.error);
    }
  }
  // Four of the twelve bodies were accepted; the refused ones left neither a link nor a "create"
  // event.
  EXPECT_EQ(list()["shares"].as_array().size(), 4u);
  EXPECT_EQ(event_count("create"), 4);
  // Scope "all" with a task keeps the task with the link.
  size_t all_with_task = 0;
  // Held in a local because the loop walks an array inside it.
  const auto listed = list();
  for (const auto& e : listed.find("shares")->as_array())
    all_with_task += e.find("scope")->as_string() == "all" && !e.find("taskTitle")->is_null();
  EXPECT_EQ(all_with_task, 1u);
  // An editor may create links, as the next test does, but a viewer may not.
  EXPECT_EQ(api.call("POST", "/api/share", R"({"scope":"all"})", viewer).status, 403);
  EXPECT_EQ(api.call("POST", "/api/share", R"({"scope":"all"})").status, 401);
}

// Days are clamped to the range 1 to 3650: 0 and -5 become 1, 10000 becomes 3650, and null means
// no expiry. As the clock stands still, 10 days end exactly at 1,780,000,000,000 + 864,000,000 =
// 1,780,864,000,000.
TEST_F(SharingTest, TheAnswerNamesBothPathsAndTheClampedExpiry) {
  struct Case {
    std::string days;
    std::optional<int64_t> expires;
  } cases[] = {
      {"0", kNow + kDay},           {"-5", kNow + kDay},      {"10", kNow + 10 * kDay},
      {"10000", kNow + 3650 * kDay}, {"null", std::nullopt},
  };
  for (const auto& c : cases) {
    auto answer = api.call("POST", "/api/share", "{\"scope\":\"all\",\"days\":" + c.days + "}", editor);
    ASSERT_EQ(answer.status, 200) << answer.body;
    auto body = ApiFixture::body_json(answer);
    const std::string token = body["token"].as_string();
    EXPECT_EQ(token.size(), 48u);
    // Compares the whole body as text, which also fixes the alphabetical order of the keys and
    // shows that the feed path ends in ".ics" while the page path has no suffix.
    EXPECT_EQ(answer.body, "{\"expiresAt\":" +
                               (c.expires ? std::to_string(*c.expires) : std::string("null")) +
                               ",\"icsPath\":\"/share/ics/" + token + ".ics\",\"id\":\"" +
                               body["id"].as_string() + "\",\"token\":\"" + token +
                               "\",\"webPath\":\"/share/" + token + "\"}");
  }
}

TEST_F(SharingTest, TheListJudgesLivenessAtOneInstantAndRevokingIsOnce) {
  const std::string doomed = task("会删", domain::Visibility::Shared, "owner@example.com");
  const auto forever = create(R"({"scope":"all"})", owner);
  const auto revoked = create(R"({"scope":"all"})", owner);
  // This link expires at kNow + kDay, the instant at which the list is read below.
  const auto with_task = create("{\"scope\":\"task\",\"taskId\":\"" + doomed + "\",\"days\":1}", owner);
  {
    auto conn = api.db.write();
    ASSERT_TRUE(tasks::soft_delete(conn, doomed).value());
  }
  const std::string revoked_id = revoked.find("id")->as_string();
  // One second later than the creations, so the revocation is clearly the newest event.
  api.clock.set(kNow + 1000);
  // The owner made this link and an editor revokes it: the right goes by role, not by who created
  // the link.
  EXPECT_EQ(api.call("DELETE", "/api/share/" + revoked_id, {}, editor).body, "{\"ok\":true}");
  auto again = api.call("DELETE", "/api/share/" + revoked_id, {}, editor);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(ApiFixture::body_json(again)["error"].as_string(), "没有这条分享，或者已经撤回");
  EXPECT_EQ(api.call("DELETE", "/api/share/nope", {}, editor).status, 404);
  // The link is already revoked, yet the viewer gets 403 and not 404, so the role is checked
  // before the link is looked up.
  EXPECT_EQ(api.call("DELETE", "/api/share/" + revoked_id, {}, viewer).status, 403);
  // The repeated, unknown and forbidden attempts wrote no event.
  EXPECT_EQ(event_count("revoke"), 1);

  {
    // The expiry equals the instant of the list: no longer alive.
    api.clock.set(kNow + kDay);
    // Viewers may read the list although they may not create or revoke. Revoked and expired links
    // stay in it, marked as not alive.
    auto listed = ApiFixture::body_json(api.call("GET", "/api/share", {}, viewer));
    ASSERT_EQ(listed["shares"].as_array().size(), 3u);
    EXPECT_TRUE(entry(listed, forever.find("id")->as_string())->find("alive")->as_bool());
    EXPECT_FALSE(entry(listed, revoked_id)->find("alive")->as_bool());
    const json::Value* dated = entry(listed, with_task.find("id")->as_string());
    EXPECT_FALSE(dated->find("alive")->as_bool());
    // The title is null because the task was deleted after the link was made; the link and its
    // scope remain.
    EXPECT_TRUE(dated->find("taskTitle")->is_null());
    EXPECT_EQ(dated->find("scope")->as_string(), "task");
    EXPECT_EQ(dated->as_object().begin()->first, "alive");
  }
  api.clock.set(kNow + 1000);
  // The event log is for the owner alone; even an editor, who can revoke, is refused.
  EXPECT_EQ(api.call("GET", "/api/share/events", {}, editor).status, 403);
  auto events = ApiFixture::body_json(api.call("GET", "/api/share/events", {}, owner));
  const auto& newest = events["events"].as_array()[0];
  EXPECT_EQ(newest.find("action")->as_string(), "revoke");
  EXPECT_EQ(newest.find("actorId")->as_string(), api.user_ids["editor@example.com"]);
  EXPECT_EQ(newest.find("note")->as_string(), "");
  EXPECT_EQ(newest.find("shareId")->as_string(), revoked_id);
}

TEST_F(SharingTest, TheEventLogShowsTheHundredNewest) {
  for (int i = 0; i < 101; ++i) {
    // Each link gets its own millisecond, kNow to kNow + 100, so the order of the events is never
    // in doubt.
    api.clock.set(kNow + i);
    create(R"({"scope":"all"})", owner);
  }
  api.clock.set(kNow);
  auto events = ApiFixture::body_json(api.call("GET", "/api/share/events", {}, owner));
  // 101 events were written and 100 come back. The first is the one at kNow + 100, so the newest
  // stand in front.
  ASSERT_EQ(events["events"].as_array().size(), 100u);
  EXPECT_EQ(*events["events"].as_array()[0].find("at")->integer(), kNow + 100);
  // A creation's note holds the scope of the link.
  EXPECT_EQ(events["events"].as_array()[0].find("note")->as_string(), "all");
}

TEST_F(SharingTest, ThePageAnswersLiveLinksAndTheInvalidPageOtherwise) {
  task("早会", domain::Visibility::Shared, "owner@example.com");
  task("不公开", domain::Visibility::Private, "owner@example.com");
  const std::string hidden = task("将要私密", domain::Visibility::Shared, "owner@example.com");
  const auto all = create(R"({"scope":"all"})", owner);
  const auto one = create("{\"scope\":\"task\",\"taskId\":\"" + hidden + "\"}", owner);
  const auto dated = create(R"({"scope":"all","days":1})", owner);
  const auto revoked = create(R"({"scope":"all"})", owner);
  api.call("DELETE", "/api/share/" + revoked.find("id")->as_string(), {}, owner);

  auto page = api.call("GET", "/share/" + all.find("token")->as_string());
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.headers.get("content-type").value_or(""), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("我的日程"), std::string::npos);
  // Two of the three tasks are listed: the private one is left out, and the third is still shared
  // at this point.
  EXPECT_NE(page.body.find("只读 · 共 2 条 · 由 Tamrisk 分享"), std::string::npos) << page.body;
  EXPECT_NE(page.body.find("早会"), std::string::npos);
  EXPECT_EQ(page.body.find("不公开"), std::string::npos);

  {
    // A task link whose task turned private lists nothing; it is no error.
    auto conn = api.db.write();
    // Changed by SQL after the link was made, since creating a link for a private task would be
    // refused.
    testing::exec(conn, "UPDATE task SET visibility = 'private' WHERE id = '" + hidden + "'");
  }
  auto single = api.call("GET", "/share/" + one.find("token")->as_string());
  EXPECT_EQ(single.status, 200);
  EXPECT_NE(single.body.find("一条日程"), std::string::npos);
  EXPECT_NE(single.body.find("只读 · 共 0 条"), std::string::npos);

  // A dead link still answers 200 with an HTML page that says so; the feed, in contrast, answers
  // 404 with JSON.
  const auto invalid = [&](const std::string& token) {
    auto answer = api.call("GET", "/share/" + token);
    EXPECT_EQ(answer.status, 200) << token;
    EXPECT_EQ(answer.headers.get("content-type").value_or(""), "text/html; charset=utf-8");
    EXPECT_NE(answer.body.find("链接已失效"), std::string::npos) << answer.body;
  };
  invalid(revoked.find("token")->as_string());
  // The right length for a token, but not one that was given out.
  invalid(std::string(48, 'f'));
  invalid(std::string(49, 'a'));  // longer than any token: refused before counting
  {
    // At exactly kNow + kDay the page still opens, and one millisecond later it does not. The list
    // is stricter at that same instant and already reports such a link as not alive.
    api.clock.set(kNow + kDay);
    EXPECT_NE(api.call("GET", "/share/" + dated.find("token")->as_string()).body.find("我的日程"),
              std::string::npos);
  }
  api.clock.set(kNow + kDay + 1);
  invalid(dated.find("token")->as_string());
}

TEST_F(SharingTest, TheFeedServesTheTokenWithOrWithoutItsSuffix) {
  task("评审", domain::Visibility::Shared, "owner@example.com");
  const std::string undated = task("待定", domain::Visibility::Shared, "owner@example.com", std::nullopt);
  const std::string token = create(R"({"scope":"all"})", owner).find("token")->as_string();
  auto plain = api.call("GET", "/share/ics/" + token);
  ASSERT_EQ(plain.status, 200) << plain.body;
  EXPECT_EQ(plain.headers.get("content-type").value_or(""), "text/calendar; charset=utf-8");
  EXPECT_NE(plain.body.find("X-WR-CALNAME:Tamrisk 分享"), std::string::npos) << plain.body;
  EXPECT_NE(plain.body.find("SUMMARY:评审"), std::string::npos);
  // The undated task is shared like the other, but an event needs a start, so it is missing from
  // the feed.
  EXPECT_EQ(plain.body.find("待定"), std::string::npos);
  // The suffix is taken off as often as it occurs, so both names lead to the same token and the
  // same bytes.
  for (const std::string& file : {token + ".ics", token + ".ics.ics"}) {
    auto same = api.call("GET", "/share/ics/" + file);
    EXPECT_EQ(same.status, 200) << file;
    EXPECT_EQ(same.body, plain.body) << file;
  }
  // A task without a start is on its link's page but gives no feed event.
  const std::string single =
      create("{\"scope\":\"task\",\"taskId\":\"" + undated + "\"}", owner).find("token")->as_string();
  EXPECT_NE(api.call("GET", "/share/" + single).body.find("待定"), std::string::npos);
  EXPECT_EQ(api.call("GET", "/share/ics/" + single).body.find("BEGIN:VEVENT"), std::string::npos);
  // The suffix is matched by case: ".ICS" stays part of the token, which is then unknown. The
  // other two are a token of the right length that was never given out and one that is a character
  // too long.
  for (const std::string& file : {token + ".ICS", std::string(48, 'e') + ".ics",
                                  std::string(49, 'e') + ".ics"}) {
    auto dead = api.call("GET", "/share/ics/" + file);
    EXPECT_EQ(dead.status, 404) << file;
    EXPECT_EQ(ApiFixture::body_json(dead)["error"].as_string(), "这个分享链接已失效");
  }
}

// The limit is shared by page and feed: both are opened at the same instant, and only the first
// leaves an event.
TEST_F(SharingTest, AViewIsLoggedOnceAMinuteAndUnknownTokensLogNothing) {
  const auto link = create(R"({"scope":"all"})", owner);
  const std::string token = link.find("token")->as_string();
  api.call("GET", "/share/" + token);
  api.call("GET", "/share/ics/" + token + ".ics");
  api.call("GET", "/share/" + std::string(48, 'c'));
  {
    auto conn = api.db.read();
    // The joined notes would read "page," and more if the feed had been logged as well, so this
    // checks the count and the kind in one go.
    EXPECT_EQ(testing::scalar_text(conn, "SELECT group_concat(note) FROM share_event WHERE action = 'view'"),
              "page");
  }
  // Sixty seconds on, the same link logs again, which makes two views in all.
  api.clock.set(kNow + 60'000);
  api.call("GET", "/share/ics/" + token);
  EXPECT_EQ(event_count("view"), 2);
}

TEST_F(SharingTest, PageAndFeedShareOneBudgetPerMinute) {
  // The clock stands at the start of a minute.
  const int64_t minute = (kNow / 60'000 + 1) * 60'000;
  api.clock.set(minute);
  const std::string token = create(R"({"scope":"all"})", owner).find("token")->as_string();
  for (int i = 0; i < 120; ++i) {
    // Even turns fetch the feed and odd ones the page, 60 of each, so neither would reach 120 if
    // they were counted apart.
    const auto answer = api.call("GET", i % 2 ? "/share/" + token : "/share/ics/" + token);
    ASSERT_EQ(answer.status, 200) << i;
  }
  // Request 121 is refused, and so is the feed right after it, each with its own wording and as
  // JSON rather than the page for dead links.
  auto page = api.call("GET", "/share/" + token);
  EXPECT_EQ(page.status, 429);
  EXPECT_EQ(ApiFixture::body_json(page)["error"].as_string(), "这个链接打开得太频繁了");
  auto feed = api.call("GET", "/share/ics/" + token + ".ics");
  EXPECT_EQ(feed.status, 429);
  EXPECT_EQ(ApiFixture::body_json(feed)["error"].as_string(), "这个链接拉得太频繁了");
  {
    api.clock.set(minute + 59'999);
    EXPECT_EQ(api.call("GET", "/share/" + token).status, 429);
  }
  api.clock.set(minute + 60'000);
  EXPECT_EQ(api.call("GET", "/share/" + token).status, 200);
}

// The feed read by an independent iCalendar reader (python3-icalendar).
TEST_F(SharingTest, AnIndependentReaderReadsTheFeed) {
  // The title holds a comma, a semicolon and a backslash and the note has line breaks, all of
  // which iCalendar text must escape; the reader has to get them back unchanged.
  testing::put_task(api.db, TaskDraft()
                               .titled("周会, 第一季; 总结\\回顾")
                               .at(kNow + kDay, kNow + kDay + 5'400'000)
                               .noted("议程：\n1. 进度\n2. 风险")
                               .made_by(api.user_ids["owner@example.com"]));
  constexpr int64_t kHoliday = 1'780'012'800'000;  // 2026-05-29T00:00:00Z
  // A whole-day task with equal start and end must come out as a plain date, so the reader prints
  // "2026-05-29" with no time.
  testing::put_task(api.db, TaskDraft().titled("假期").at(kHoliday, kHoliday).whole_days());
  const std::string token = create(R"({"scope":"all"})", owner).find("token")->as_string();
  auto feed = api.call("GET", "/share/ics/" + token + ".ics");
  ASSERT_EQ(feed.status, 200);

  const auto file = api.db.dir / "feed.ics";
  // The temporary stream is closed at the end of the statement, so the file is complete before
  // Python opens it. Binary mode keeps the feed's line ends as they were sent.
  std::ofstream(file, std::ios::binary) << feed.body;
  // Prints the calendar name, then one line per event as title, note and start, sorted by title so
  // that the order in the feed does not matter. Line breaks in the note become "/" to keep each
  // event on one line.
  const std::string script =
      "import sys, icalendar\n"
      "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
      "print(cal.get('X-WR-CALNAME'))\n"
      "for e in sorted(cal.walk('VEVENT'), key=lambda e: str(e.get('SUMMARY'))):\n"
      "    s = e.decoded('DTSTART')\n"
      "    print(e.get('SUMMARY') + '|' + e.get('DESCRIPTION', '').replace('\\n', '/') + '|' + "
      "(s.isoformat()))\n";
  const auto script_file = api.db.dir / "read.py";
  std::ofstream(script_file) << script;
  // Error output is joined to the normal output, so a Python traceback, for instance from a
  // missing icalendar module, shows up in the failure message.
  const std::string command = "/usr/bin/python3 " + script_file.string() + " " + file.string() + " 2>&1";
  std::string output;
  // If the pipe cannot be opened, the output stays empty and the comparison at the end fails.
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // The exit status is checked first, so a script that broke off is reported as such and not as
    // a difference in text.
    ASSERT_EQ(pclose(pipe), 0) << output << feed.body;
  }
  // The meeting starts at kNow + kDay, which is 20:26:40 UTC on 29 May 2026.
  EXPECT_EQ(output,
            "Tamrisk 分享\n"
            "假期||2026-05-29\n"
            "周会, 第一季; 总结\\回顾|议程：/1. 进度/2. 风险|2026-05-29T20:26:40+00:00\n")
      << feed.body;
}

}  // namespace
}  // namespace tamrisk::routes
