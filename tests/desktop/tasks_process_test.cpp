// The task routes of the real program, started headless on 127.0.0.1:0 and
// driven over HTTP as the page would drive them: create, list, patch with a
// version, search, export, the current-time view, detach and delete.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "process_support.h"

using namespace process_test;

namespace {

HttpAnswer send(const std::string& address, const std::string& method, const std::string& path,
                const std::string& body = {}) {
  return http_call(address, method, path, {}, body);
}

// The value of a top-level text key of a JSON object, enough for ids.
std::string text_of(const std::string& json, const std::string& key) {
  // Matches compact JSON only, with no space after the colon, and takes the first match at
  // whatever depth.
  auto at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  // Skips the key, its two quotes, the colon and the value's opening quote: for "id" that is 2 + 4
  // = 6 characters.
  at += key.size() + 4;
  // The value ends at the next quote, so this suits values without escaped quotes.
  return json.substr(at, json.find('"', at) - at);
}

}  // namespace

// One task goes through the whole test, and each step builds on the state the earlier ones left:
// its version, its title, its repeat rule and at last its removal. Moving a request changes what
// the later ones should see.
TEST(TasksProcess, TheTaskRoutesServeARealStart) {
  ProgramRun run;
  run.start_and_wait();
  const std::string address = run.bound_address();
  ASSERT_FALSE(address.empty()) << run.log();

  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  // The activity starts one minute after now and lasts 3,600,000 ms, an hour.
  const std::string start = std::to_string(now + 60'000), end = std::to_string(now + 3'660'000);

  auto listed = send(address, "GET", "/api/tasks");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_TRUE(listed.body.starts_with("[")) << listed.body;

  auto created = send(address, "POST", "/api/tasks",
                           R"({"title":"黑盒检查","note":"原样","startAt":)" + start + R"(,"endAt":)" + end + "}");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = text_of(created.body, "id");
  // The length of a UUID in text form: 32 hex digits and 4 hyphens.
  ASSERT_EQ(id.size(), 36u) << created.body;
  EXPECT_EQ(created.body.find("createdBy"), std::string::npos);  // no account yet

  auto patched = send(address, "PATCH", "/api/tasks/" + id, R"({"title":"黑盒改过","baseVersion":1})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_NE(patched.body.find(R"("version":2)"), std::string::npos) << patched.body;
  // The task is at version 2 by now, so a change based on version 1 is a conflict and must not
  // overwrite the title.
  auto stale = send(address, "PATCH", "/api/tasks/" + id, R"({"title":"晚了","baseVersion":1})");
  EXPECT_EQ(stale.status, 409);
  EXPECT_NE(stale.body.find("已经被别人改过"), std::string::npos) << stale.body;

  auto found = send(address, "GET", "/api/search?q=%E9%BB%91%E7%9B%92&limit=5");  // 黑盒
  ASSERT_EQ(found.status, 200);
  EXPECT_NE(found.body.find(id), std::string::npos) << found.body;

  auto feed = send(address, "GET", "/api/export.ics");
  ASSERT_EQ(feed.status, 200);
  // iCalendar lines end in CR LF, so the match also proves that nothing follows the UID on its
  // line.
  EXPECT_NE(feed.body.find("UID:" + id + "@tamrisk\r\n"), std::string::npos);

  // Sends the same now the start was computed from, so the task lies exactly 60 s ahead however
  // long the earlier requests took.
  auto agenda = send(address, "GET", "/api/now?tz=480&now=" + std::to_string(now));
  ASSERT_EQ(agenda.status, 200);
  EXPECT_TRUE(agenda.body.starts_with(R"({"overdue":[)")) << agenda.body;
  EXPECT_NE(agenda.body.find(id), std::string::npos);

  auto talk = send(address, "POST", "/api/tasks/" + id + "/session", R"({"body":"你好"})");
  EXPECT_EQ(talk.status, 401);  // a message needs a signed-in writer
  EXPECT_EQ(talk.body, R"({"error":"先登录"})");

  auto detach = send(address, "POST", "/api/tasks/" + id + "/detach", R"({"startAt":)" + start + "}");
  EXPECT_EQ(detach.status, 400);
  EXPECT_EQ(detach.body, R"({"error":"它不是重复活动"})");
  // Only a repeating task can be detached from, so the rule is added before the second try. This
  // patch carries no baseVersion and is accepted all the same.
  ASSERT_EQ(send(address, "PATCH", "/api/tasks/" + id, R"({"recurringRule":"FREQ=DAILY"})").status, 200);
  detach = send(address, "POST", "/api/tasks/" + id + "/detach", R"({"startAt":)" + start + "}");
  ASSERT_EQ(detach.status, 200) << detach.body;
  // The detached occurrence points back to the series it came from.
  EXPECT_EQ(text_of(detach.body, "recurrenceParent"), id);

  auto deleted = send(address, "DELETE", "/api/tasks/" + id);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"ok":true})");
  EXPECT_EQ(send(address, "DELETE", "/api/tasks/" + id).status, 404);
  found = send(address, "GET", "/api/search?q=%E9%BB%91%E7%9B%92%E6%94%B9");  // 黑盒改
  // Looks for the id as an "id" value and not just anywhere: the detached occurrence may still
  // match the search, and it carries the deleted task's id as its recurrenceParent.
  EXPECT_EQ(found.body.find("\"id\":\"" + id + "\""), std::string::npos) << found.body;
  EXPECT_EQ(run.stop(), 0) << run.log();
}
