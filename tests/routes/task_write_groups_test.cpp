// Task writes that arrive together are committed together: each request
// still answers as if it ran alone, a refused one leaves nothing behind, and
// every answer is the row the store holds once the request has returned.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/task_api.h"

namespace tamrisk::routes {
namespace {

using Clock = std::chrono::steady_clock;
using testing::TaskApi;
using testing::TaskDraft;

class TaskWriteGroups : public TaskApi, public ::testing::Test {
 protected:
  struct Call {
    std::string method;
    std::string target;
    std::string body;
  };
  struct Seen {
    server::Response answer;
    // The row as a read connection shows it right after the call returned.
    std::optional<domain::Task> stored;
  };

  // Makes every call wait for the write connection at once, so that whoever
  // gets it next finds them all waiting; answers each call's answer and
  // what the store showed right after it returned.
  std::vector<Seen> run_together(const std::vector<Call>& calls) {
    std::vector<Seen> seen(calls.size());
    std::optional<pool::PooledConn> held = db.write();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < calls.size(); ++i)
      threads.emplace_back([&, i] {
        seen[i].answer = call(calls[i].method, calls[i].target, calls[i].body, bob);
        const std::string id = calls[i].method == "POST" ? task_of_quietly(seen[i].answer)
                                                         : calls[i].target.substr(11);
        if (!id.empty()) seen[i].stored = stored(id);
      });
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (pool::pool_stats(*db.store.write).waiting_writes < calls.size() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(pool::pool_stats(*db.store.write).waiting_writes, calls.size())
        << "the writes did not queue for one group";
    held.reset();
    for (auto& t : threads) t.join();
    return seen;
  }

  static std::string task_of_quietly(const server::Response& r) {
    if (r.status != 200) return {};
    auto task = json::decode<domain::Task>(r.body);
    return task ? task->id : std::string{};
  }

  // Calls that all wait for the write connection at once, as run_together;
  // answers each call's answer.
  std::vector<server::Response> answers_together(const std::vector<Call>& calls) {
    std::vector<server::Response> answers(calls.size());
    std::optional<pool::PooledConn> held = db.write();
    std::vector<std::thread> threads;
    for (size_t i = 0; i < calls.size(); ++i)
      threads.emplace_back([&, i] { answers[i] = call(calls[i].method, calls[i].target, calls[i].body, bob); });
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (pool::pool_stats(*db.store.write).waiting_writes < calls.size() && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(pool::pool_stats(*db.store.write).waiting_writes, calls.size())
        << "the writes did not queue for one group";
    held.reset();
    for (auto& t : threads) t.join();
    return answers;
  }

  int64_t live_tasks() { return static_cast<int64_t>(tasks_of(call("GET", "/api/tasks", {}, bob)).size()); }
};

TEST_F(TaskWriteGroups, ConcurrentCreatesAllLandAndAnswerTheirStoredRows) {
  add_member("m1");
  std::vector<Call> calls;
  for (int i = 0; i < 12; ++i)
    calls.push_back({"POST", "/api/tasks",
                     R"({"title":"t)" + std::to_string(i) + R"(","assigneeId":"m1","participants":["m1"]})"});
  const uint64_t commits_before = pool::pool_stats(*db.store.write).group_commits;

  auto seen = run_together(calls);

  for (size_t i = 0; i < seen.size(); ++i) {
    ASSERT_EQ(seen[i].answer.status, 200) << seen[i].answer.body;
    domain::Task answered = task_of(seen[i].answer);
    EXPECT_EQ(answered.title, "t" + std::to_string(i));
    ASSERT_TRUE(seen[i].stored) << "answered before its row was readable";
    // The answer leaves participants out; the stored row has them.
    EXPECT_EQ(seen[i].stored->participants, std::vector<std::string>{"m1"});
    answered.participants = seen[i].stored->participants;
    EXPECT_EQ(answered, *seen[i].stored);
  }
  EXPECT_EQ(live_tasks(), 12);
  EXPECT_LT(pool::pool_stats(*db.store.write).group_commits - commits_before, calls.size());
}

TEST_F(TaskWriteGroups, ARefusedWriteAmongGoodOnesIsUndoneAloneWithItsOwnAnswer) {
  add_member("m1");
  const std::string patched = put(TaskDraft().titled("before").made_by(bob_id()));
  const std::string stale = put(TaskDraft().titled("stale").made_by(bob_id()));
  const std::string removed = put(TaskDraft().titled("doomed").made_by(bob_id()));
  const std::string alices = put(TaskDraft().titled("alice's").made_by(alice_id()));
  struct Case {
    Call call;
    int status;
    std::string error;  // empty for a good write
  } cases[] = {
      {{"POST", "/api/tasks", R"({"title":"good 1","participants":["m1"]})"}, 200, ""},
      {{"POST", "/api/tasks", R"({"title":"bad","participants":["m1","nobody"]})"}, 400,
       "成员不存在：nobody"},
      {{"POST", "/api/tasks", R"({"title":"good 2","assigneeId":"m1"})"}, 200, ""},
      {{"PATCH", "/api/tasks/" + patched, R"({"title":"after","baseVersion":1})"}, 200, ""},
      {{"PATCH", "/api/tasks/" + stale, R"({"title":"lost","meetingNo":"1","baseVersion":7})"}, 409, ""},
      {{"PATCH", "/api/tasks/" + alices, R"({"visibility":"private","participants":["m1"]})"}, 403, ""},
      {{"DELETE", "/api/tasks/" + removed, ""}, 200, ""},
      {{"POST", "/api/tasks", R"({"title":"bad too","assigneeId":"ghost"})"}, 400, "成员不存在：ghost"},
  };
  std::vector<Call> calls;
  for (const auto& c : cases) calls.push_back(c.call);

  auto seen = run_together(calls);

  for (size_t i = 0; i < seen.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_EQ(seen[i].answer.status, c.status) << c.call.method << " " << c.call.body << " → "
                                                << seen[i].answer.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(seen[i].answer), c.error);
    }
  }
  EXPECT_EQ(seen[0].stored->title, "good 1");
  EXPECT_EQ(seen[2].stored->assignee_id, "m1");
  EXPECT_EQ(seen[3].stored->title, "after");
  EXPECT_EQ(task_of(seen[3].answer), *seen[3].stored);
  EXPECT_FALSE(seen[6].stored) << "the deleted task still reads back";
  // The refused ones left nothing: no new rows, no version moved.
  EXPECT_EQ(stored(stale)->title, "stale");
  EXPECT_EQ(stored(stale)->version, 1);
  EXPECT_FALSE(stored(stale)->meeting_no);
  EXPECT_EQ(stored(alices)->visibility, domain::Visibility::Shared);
  EXPECT_TRUE(stored(alices)->participants.empty());
  std::vector<std::string> titles = titles_of(call("GET", "/api/tasks", {}, bob));
  std::ranges::sort(titles);
  EXPECT_EQ(titles, (std::vector<std::string>{"after", "alice's", "good 1", "good 2", "stale"}));
}

// The other single-row writes take their turn in the groups as the task
// writes do: arriving together they queue for one group, and each answers
// its own row once committed.
TEST_F(TaskWriteGroups, TheOtherSingleRowWritesArrivingTogetherQueueForOneGroup) {
  const std::string task = put(TaskDraft().titled("shared").made_by(bob_id()));
  auto doc = call("POST", "/api/tasks/" + task + "/docs", R"({"name":"说明"})", bob);
  ASSERT_EQ(doc.status, 200) << doc.body;
  const std::string doc_id = body_json(doc).find("id")->as_string();
  const std::vector<Call> calls = {
      {"POST", "/api/tasks/" + task + "/session", R"({"body":"第一条"})"},
      {"POST", "/api/tasks/" + task + "/session", R"({"body":"第二条"})"},
      {"POST", "/api/tasks/" + task + "/docs", R"({"name":"纪要"})"},
      {"POST", "/api/docs/" + doc_id + "/versions", R"({"text":"一版"})"},
      {"POST", "/api/booking-links", R"({"title":"聊聊"})"},
  };
  const uint64_t commits_before = pool::pool_stats(*db.store.write).group_commits;

  auto answers = answers_together(calls);

  for (size_t i = 0; i < answers.size(); ++i)
    EXPECT_EQ(answers[i].status, 200) << calls[i].target << " → " << answers[i].body;
  EXPECT_LT(pool::pool_stats(*db.store.write).group_commits - commits_before, calls.size());
  auto thread = body_json(call("GET", "/api/tasks/" + task + "/session", {}, bob));
  EXPECT_EQ(thread.find("messages")->as_array().size(), 2u);
  auto versions = body_json(call("GET", "/api/docs/" + doc_id + "/versions", {}, bob));
  EXPECT_EQ(versions.as_array().size(), 1u);
}

}  // namespace
}  // namespace tamrisk::routes
