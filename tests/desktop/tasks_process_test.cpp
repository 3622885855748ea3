// The task routes of the real program, started headless on 127.0.0.1:0 and
// driven over HTTP as the page would drive them: create, list, patch with a
// version, search, export, the current-time view, detach and delete.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "process_support.h"

using namespace process_test;

namespace {

HttpAnswer http_call(const std::string& address, const std::string& method, const std::string& path,
                     const std::string& body = {}) {
  auto colon = address.rfind(':');
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(colon + 1))));
  inet_pton(AF_INET, address.substr(0, colon).c_str(), &target.sin_addr);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  HttpAnswer answer;
  if (connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
    close(fd);
    return answer;
  }
  std::string request = method + " " + path + " HTTP/1.1\r\nHost: " + address + "\r\nConnection: close\r\n";
  if (!body.empty())
    request += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  request += "\r\n" + body;
  (void)!write(fd, request.data(), request.size());
  std::string response;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) response.append(buffer, static_cast<size_t>(n));
  close(fd);
  if (response.size() > 12) answer.status = std::stoi(response.substr(9, 3));
  if (auto split = response.find("\r\n\r\n"); split != std::string::npos) answer.body = response.substr(split + 4);
  return answer;
}

// The value of a top-level text key of a JSON object, enough for ids.
std::string text_of(const std::string& json, const std::string& key) {
  auto at = json.find("\"" + key + "\":\"");
  if (at == std::string::npos) return {};
  at += key.size() + 4;
  return json.substr(at, json.find('"', at) - at);
}

}  // namespace

TEST(TasksProcess, TheTaskRoutesServeARealStart) {
  ProgramRun run;
  run.start_and_wait();
  const std::string address = run.bound_address();
  ASSERT_FALSE(address.empty()) << run.log();

  const int64_t now = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  const std::string start = std::to_string(now + 60'000), end = std::to_string(now + 3'660'000);

  auto listed = http_call(address, "GET", "/api/tasks");
  ASSERT_EQ(listed.status, 200) << listed.body;
  EXPECT_TRUE(listed.body.starts_with("[")) << listed.body;

  auto created = http_call(address, "POST", "/api/tasks",
                           R"({"title":"黑盒检查","note":"原样","startAt":)" + start + R"(,"endAt":)" + end + "}");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = text_of(created.body, "id");
  ASSERT_EQ(id.size(), 36u) << created.body;
  EXPECT_EQ(created.body.find("createdBy"), std::string::npos);  // no account yet

  auto patched = http_call(address, "PATCH", "/api/tasks/" + id, R"({"title":"黑盒改过","baseVersion":1})");
  ASSERT_EQ(patched.status, 200) << patched.body;
  EXPECT_NE(patched.body.find(R"("version":2)"), std::string::npos) << patched.body;
  auto stale = http_call(address, "PATCH", "/api/tasks/" + id, R"({"title":"晚了","baseVersion":1})");
  EXPECT_EQ(stale.status, 409);
  EXPECT_NE(stale.body.find("已经被别人改过"), std::string::npos) << stale.body;

  auto found = http_call(address, "GET", "/api/search?q=%E9%BB%91%E7%9B%92&limit=5");  // 黑盒
  ASSERT_EQ(found.status, 200);
  EXPECT_NE(found.body.find(id), std::string::npos) << found.body;

  auto feed = http_call(address, "GET", "/api/export.ics");
  ASSERT_EQ(feed.status, 200);
  EXPECT_NE(feed.body.find("UID:" + id + "@tamrisk\r\n"), std::string::npos);

  auto agenda = http_call(address, "GET", "/api/now?tz=480&now=" + std::to_string(now));
  ASSERT_EQ(agenda.status, 200);
  EXPECT_TRUE(agenda.body.starts_with(R"({"overdue":[)")) << agenda.body;
  EXPECT_NE(agenda.body.find(id), std::string::npos);

  auto talk = http_call(address, "POST", "/api/tasks/" + id + "/session", R"({"body":"你好"})");
  EXPECT_EQ(talk.status, 401);  // a message needs a signed-in writer
  EXPECT_EQ(talk.body, R"({"error":"先登录"})");

  auto detach = http_call(address, "POST", "/api/tasks/" + id + "/detach", R"({"startAt":)" + start + "}");
  EXPECT_EQ(detach.status, 400);
  EXPECT_EQ(detach.body, R"({"error":"它不是重复活动"})");
  ASSERT_EQ(http_call(address, "PATCH", "/api/tasks/" + id, R"({"recurringRule":"FREQ=DAILY"})").status, 200);
  detach = http_call(address, "POST", "/api/tasks/" + id + "/detach", R"({"startAt":)" + start + "}");
  ASSERT_EQ(detach.status, 200) << detach.body;
  EXPECT_EQ(text_of(detach.body, "recurrenceParent"), id);

  auto deleted = http_call(address, "DELETE", "/api/tasks/" + id);
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, R"({"ok":true})");
  EXPECT_EQ(http_call(address, "DELETE", "/api/tasks/" + id).status, 404);
  found = http_call(address, "GET", "/api/search?q=%E9%BB%91%E7%9B%92%E6%94%B9");  // 黑盒改
  EXPECT_EQ(found.body.find("\"id\":\"" + id + "\""), std::string::npos) << found.body;
  EXPECT_EQ(run.stop(), 0) << run.log();
}
