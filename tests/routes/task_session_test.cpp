// A task's discussion thread through the people's routes: who may read and
// post, how a message is trimmed and bounded, and the order of the thread.
#include <gtest/gtest.h>

#include "api/json_forms.h"
#include "json/writer.h"
#include "store/session.h"
#include "support/repeat.h"
#include "support/task_api.h"

namespace tamrisk::routes {
namespace {

using domain::Visibility;
using testing::TaskApi;
using testing::TaskDraft;
using testing::repeat;

// Gives the text as a quoted JSON string, so cases with tabs and newlines reach the route as valid
// JSON and are judged by its own rules.
std::string json_text(std::string_view text) {
  std::string out;
  json::write_string(out, text);
  return out;
}

// Messages go in through post and come back through thread, both over the HTTP routes with the
// caller's token, so each check covers access rules as well as storage.
class TaskSession : public TaskApi, public ::testing::Test {
 protected:
  server::Response post(const std::string& id, const std::string& text, const std::string& token) {
    return call("POST", "/api/tasks/" + id + "/session", R"({"body":)" + json_text(text) + "}", token);
  }
  // Takes the list out of its wrapper by writing the "messages" value back to text and decoding
  // that as records. The checks are EXPECT because ASSERT needs a void function; after a failed
  // one an empty vector may come back, so callers also look at the size or content.
  std::vector<domain::TaskSession> thread(const std::string& id, const std::string& token) {
    auto r = call("GET", "/api/tasks/" + id + "/session", {}, token);
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.body.starts_with(R"({"messages":[)")) << r.body;
    auto value = json::parse(r.body);
    if (!value || !value->find("messages")) return {};
    std::string list;
    json::write_value(list, *value->find("messages"));
    return json::decode<std::vector<domain::TaskSession>>(list).value_or(std::vector<domain::TaskSession>{});
  }
};

TEST_F(TaskSession, BodyIsTrimmedAndBounded) {
  auto id = put(TaskDraft());
  // The bound applies after trimming and counts characters, not bytes: 话 takes three bytes in
  // UTF-8, so 8000 of them are 24000 bytes and pass, also with four spaces around them, while 8001
  // fail. Full-width spaces are trimmed like ASCII ones, and inner spaces stay.
  struct Case {
    std::string sent;
    int status;
    std::string stored_or_error;
  } cases[] = {
      {"  word\n", 200, "word"},
      {"two  words", 200, "two  words"},
      {" \t\r\n ", 400, "说点什么再发"},
      {"　　", 400, "说点什么再发"},
      {"", 400, "说点什么再发"},
      {repeat("话", 8000), 200, repeat("话", 8000)},
      {"  " + repeat("话", 8000) + "  ", 200, repeat("话", 8000)},
      {repeat("话", 8001), 400, "这条太长了（上限 8000 字）"},
  };
  size_t accepted = 0;
  for (const auto& c : cases) {
    auto r = post(id, c.sent, bob);
    ASSERT_EQ(r.status, c.status) << r.body;
    if (c.status == 200) {
      ++accepted;
      auto message = json::decode<domain::TaskSession>(r.body);
      ASSERT_TRUE(message) << r.body;
      EXPECT_EQ(message->body, c.stored_or_error);
      EXPECT_EQ(message->author_kind, "human");
      EXPECT_EQ(message->author_name, "bob@x.cn");
      EXPECT_EQ(message->task_id, id);
    } else {
      EXPECT_EQ(error_of(r), c.stored_or_error);
    }
  }
  // Four of the eight cases are accepted, so four messages must be listed; a refused one that left
  // a row would raise the count. Alice reads what bob wrote.
  EXPECT_EQ(thread(id, alice).size(), accepted);
}

// A message answered by itself keeps its record's key order; messages placed
// inside the thread's answer object come out as values, keys sorted.
TEST_F(TaskSession, MessageKeysComeInRecordOrderAloneAndSortedInsideTheThread) {
  auto id = put(TaskDraft());
  auto posted = post(id, "hi", alice);
  ASSERT_EQ(posted.status, 200) << posted.body;
  auto listed = call("GET", "/api/tasks/" + id + "/session", {}, alice);
  ASSERT_EQ(listed.status, 200) << listed.body;
  struct Case {
    const char* answer;
    // A reference is enough because posted and listed outlive the array.
    const std::string& body;
    std::vector<const char*> keys;
  } cases[] = {
      {"POST", posted.body, {"id", "taskId", "authorKind", "authorName", "body", "createdAt"}},
      {"GET", listed.body, {"authorKind", "authorName", "body", "createdAt", "id", "taskId"}},
  };
  for (const auto& c : cases) {
    size_t last = 0;
    for (const char* key : c.keys) {
      size_t at = c.body.find("\"" + std::string(key) + "\":");
      ASSERT_NE(at, std::string::npos) << c.answer << " " << key;
      // Each key must be found no earlier than the one before it. The search takes the first match
      // in the whole body, which works because the thread holds a single message.
      EXPECT_GE(at, last) << c.answer << " " << key << ": " << c.body;
      last = at;
    }
  }
}

TEST_F(TaskSession, ThreadHoldsPeopleAndAgentsInTimeOrder) {
  auto id = put(TaskDraft());
  EXPECT_TRUE(thread(id, bob).empty());
  ASSERT_EQ(post(id, "first", alice).status, 200);
  {
    // The agent's message goes straight into the store. The braces give the write connection back
    // before the next post, which needs it and would otherwise wait on this very thread.
    auto conn = db.write();
    ASSERT_TRUE(session::insert(conn, id, "agent", "bot", "second").has_value());
  }
  ASSERT_EQ(post(id, "third", bob).status, 200);
  auto messages = thread(id, vera);  // a viewer may read
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].body, "first");
  EXPECT_EQ(messages[1].author_kind, "agent");
  EXPECT_EQ(messages[2].author_name, "bob@x.cn");
  // Reading and posting are separate rights: the same viewer token that listed the thread is
  // refused here.
  EXPECT_EQ(post(id, "viewer", vera).status, 403);
}

TEST_F(TaskSession, OnlyVisibleLiveTasksHaveAThread) {
  auto hidden = put(TaskDraft().seen(Visibility::Private).made_by(alice_id()));
  auto open = put(TaskDraft().seen(Visibility::Private));  // no creator: everyone's
  auto public_one = put(TaskDraft().seen(Visibility::Public).made_by(alice_id()));
  auto gone = put(TaskDraft());
  ASSERT_EQ(call("DELETE", "/api/tasks/" + gone, {}, alice).status, 200);
  // Hidden, deleted and unknown ids get the same status and wording, so the answer doesn't tell
  // bob that a private task exists.
  for (const std::string& id : {hidden, gone, std::string("missing")}) {
    auto list = call("GET", "/api/tasks/" + id + "/session", {}, bob);
    EXPECT_EQ(list.status, 404);
    EXPECT_EQ(error_of(list), "任务不存在：" + id);
    auto sent = post(id, "", bob);  // visibility is checked before the body
    EXPECT_EQ(sent.status, 404);
    EXPECT_EQ(error_of(sent), "任务不存在：" + id);
  }
  EXPECT_EQ(post(open, "ok", bob).status, 200);
  EXPECT_EQ(post(public_one, "ok", bob).status, 200);
  // The creator can still post, so the 404 above came from who asked and not from the task being
  // private.
  EXPECT_EQ(post(hidden, "mine", alice).status, 200);
}

TEST_F(TaskSession, BodyReaderRefusals) {
  auto id = put(TaskDraft());
  // A missing or non-string body fails while the JSON is read and gives 422; a string that is
  // blank after trimming gets 400.
  for (const char* body : {"{}", R"({"body":5})"})
    EXPECT_EQ(call("POST", "/api/tasks/" + id + "/session", body, bob).status, 422) << body;
}

TEST(TaskSessionFirstRun, WithoutAccountsBothRoutesAskForLogin) {
  // No account is signed up here, and the task itself is created without a token. The 401s
  // therefore belong to the session routes and not to a missing task.
  testing::ApiFixture bare;
  auto created = TaskApi::task_of(bare.call("POST", "/api/tasks", "{}"));
  for (const auto& [method, body] : {std::pair<std::string, std::string>{"GET", ""}, {"POST", R"({"body":"x"})"}}) {
    auto r = bare.call(method, "/api/tasks/" + created.id + "/session", body);
    EXPECT_EQ(r.status, 401) << method;
    EXPECT_EQ(TaskApi::error_of(r), "先登录");
  }
}

}  // namespace
}  // namespace tamrisk::routes
