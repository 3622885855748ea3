// A task's discussion thread and note document through the agent API.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/agent_fixture.h"
#include "support/repeat.h"

namespace tamrisk::agent_api {
namespace {

using domain::Visibility;
using testing::AgentFixture;
using testing::repeat;
using testing::exec;
using testing::scalar_i64;
using testing::scalar_text;

// GoogleTest builds a new fixture object per test, so the constructor's sign-ups and agent token
// are made afresh and no test can lean on rows left by another.
class AgentThreads : public AgentFixture, public ::testing::Test {
 protected:
  AgentThreads() {
    sign_up("owner@x", true);
    sign_up("other@x");
    agent = redeemed_agent("owner@x");
  }

  // With nullopt the row has no creator at all, which the access test needs for a private task
  // that belongs to nobody.
  std::string task(Visibility visibility, std::optional<std::string> creator) {
    domain::Task t;
    t.visibility = visibility;
    t.created_by = std::move(creator);
    return add_task(t);
  }

  // Sets the column by SQL, so the task can be deleted without going through a route. The id is
  // pasted into the statement, so it must hold no quote.
  void soft_delete(const std::string& id) {
    auto conn = db.write();
    exec(conn, "UPDATE task SET deleted_at = 1 WHERE id = '" + id + "'");
  }

  // The text lands between JSON quotes unescaped, so callers write JSON escapes themselves: "\\n"
  // in the C++ source reaches the server as \n and is decoded there.
  server::Response post_message(const std::string& id, const std::string& text) {
    return call("POST", "/api/agent/tasks/" + id + "/session", "{\"body\":\"" + text + "\"}", agent.token);
  }

  testing::TestAgent agent;
};

TEST_F(AgentThreads, MessagesAreTrimmedStoredAndReadBackOldestFirst) {
  auto id = task(Visibility::Shared, std::nullopt);
  // Padded with two spaces in front and a space plus an ideographic space (U+3000) behind, while
  // the inner newline has to survive the trim.
  auto first = post_message(id, "  hello\\nthere \\u3000");
  ASSERT_EQ(first.status, 200) << first.body;
  auto entry = body_json(first);
  EXPECT_EQ(entry.find("body")->as_string(), "hello\nthere");
  EXPECT_EQ(entry.find("authorKind")->as_string(), "agent");
  EXPECT_EQ(entry.find("taskId")->as_string(), id);
  ASSERT_EQ(post_message(id, "second").status, 200);
  auto read = call("GET", "/api/agent/tasks/" + id + "/session", {}, agent.token);
  auto messages = body_json(read).find("messages")->as_array();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].find("body")->as_string(), "hello\nthere");
  EXPECT_EQ(messages[1].find("body")->as_string(), "second");
  // The audited length is that of the trimmed text in characters: 5 for hello, 1 for the newline
  // and 5 for there make 11.
  EXPECT_EQ(audit_rows("action = 'session:append' AND note = '11 字'"), 1);
  EXPECT_EQ(audit_rows("action = 'session:read' AND note = '2 条'"), 1);
}

// An id without a task is no error on the thread routes: reading answers an empty list and
// appending succeeds. The 404 is kept for private tasks of other users, as the access test below
// shows.
TEST_F(AgentThreads, ThreadOfAnUnknownIdIsEmptyAndStillAudited) {
  auto read = call("GET", "/api/agent/tasks/nothing/session", {}, agent.token);
  EXPECT_EQ(read.status, 200);
  EXPECT_EQ(read.body, "{\"messages\":[]}");
  EXPECT_EQ(audit_rows("action = 'session:read' AND target = 'nothing' AND note = '0 条'"), 1);
  EXPECT_EQ(post_message("nothing", "stored anyway").status, 200);
}

TEST_F(AgentThreads, MessageLengthAndBlankness) {
  auto id = task(Visibility::Shared, std::nullopt);
  // The limit counts characters after trimming. 8000 three-byte characters are 24000 bytes and
  // pass, and so does the last case, which is 8004 characters long before its four outer spaces
  // go.
  struct Case {
    std::string text;
    int status;
    std::string message;
  } cases[] = {
      {" \\u3000\\t", 400, "说点什么再发"},
      {repeat("字", 8001), 400, "这条太长了（上限 8000 字）"},
      {repeat("字", 8000), 200, ""},
      {"  " + repeat("a", 8000) + "  ", 200, ""},
  };
  for (const auto& c : cases) {
    // Twelve bytes are exactly four of the three-byte characters, so the cut does not split one,
    // and a failure does not print 8000 of them.
    SCOPED_TRACE(c.text.substr(0, 12));
    auto response = post_message(id, c.text);
    EXPECT_EQ(response.status, c.status);
    if (c.status != 200) {
      EXPECT_EQ(error_of(response), c.message);
    }
  }
  // The two refused messages leave no audit row, so just the two accepted ones are counted.
  EXPECT_EQ(audit_rows("action = 'session:append'"), 2);
}

TEST_F(AgentThreads, PrivateTasksOfOthersStayClosedEvenOnceDeleted) {
  auto foreign = task(Visibility::Private, user_ids["other@x"]);
  auto foreign_deleted = task(Visibility::Private, user_ids["other@x"]);
  // Deleting must not turn a closed task into an unknown id, because the thread routes answer 200
  // for unknown ids.
  soft_delete(foreign_deleted);
  auto own = task(Visibility::Private, agent.user_id);
  // Private without a creator counts as open to the agent, so this case expects 200 on all three
  // routes.
  auto without_creator = task(Visibility::Private, std::nullopt);
  struct Case {
    std::string id;
    int read, append, doc;
  } cases[] = {
      {foreign, 404, 404, 404},
      {foreign_deleted, 404, 404, 404},
      {own, 200, 200, 200},
      {without_creator, 200, 200, 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto read = call("GET", "/api/agent/tasks/" + c.id + "/session", {}, agent.token);
    EXPECT_EQ(read.status, c.read);
    auto append = post_message(c.id, "hi");
    EXPECT_EQ(append.status, c.append);
    auto doc = call("POST", "/api/agent/tasks/" + c.id + "/docs", "{\"content\":\"x\"}", agent.token);
    EXPECT_EQ(doc.status, c.doc);
    if (c.read == 404) {
      EXPECT_EQ(error_of(read), "任务不存在：" + c.id);
      EXPECT_EQ(error_of(doc), "任务不存在：" + c.id);
    }
  }
  auto conn = db.read();
  // A 404 on append could still hide a stored message, so the table itself is checked for both
  // closed tasks.
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM task_session WHERE task_id IN ('" + foreign +
                                 "', '" + foreign_deleted + "')"),
            0);
}

TEST_F(AgentThreads, NoteDocumentGetsANewVersionOnlyWhenTheContentChanges) {
  auto id = task(Visibility::Shared, std::nullopt);
  const std::string path = "/api/agent/tasks/" + id + "/docs";
  auto first = body_json(call("POST", path, "{\"content\":\"plan\"}", agent.token));
  EXPECT_TRUE(first.find("created")->as_bool());
  EXPECT_EQ(first.find("rev")->as_int(), 1);
  auto same = call("POST", path, "{\"content\":\"plan\"}", agent.token);
  // Unchanged content answers rev 0 together with the existing docId, not the current revision
  // number.
  EXPECT_EQ(same.body, "{\"created\":false,\"docId\":\"" + first.find("docId")->as_string() + "\",\"rev\":0}");
  // One trailing newline is enough for a new version, so the comparison does not trim. The
  // revision is 2, which shows that the unchanged write in between used up no number.
  auto changed = body_json(call("POST", path, "{\"content\":\"plan\\n\"}", agent.token));
  EXPECT_EQ(changed.find("rev")->as_int(), 2);
  EXPECT_EQ(audit_rows("action = 'docs:write' AND note = '内容没变，没出版本'"), 1);
  // Creating the document and changing it share this note, hence two rows beside the one for the
  // unchanged write.
  EXPECT_EQ(audit_rows("action = 'docs:write' AND note = '追加了一版'"), 2);
  auto conn = db.read();
  EXPECT_EQ(scalar_text(conn, "SELECT name FROM doc WHERE task_id = '" + id + "'"), "说明");
  // No filter on the document is needed, since this test writes a single one.
  const std::string hash = scalar_text(conn, "SELECT blob_hash FROM doc_version WHERE rev = 1");
  // Blobs are filed by content hash, in a directory named after the hash's first two characters.
  EXPECT_TRUE(std::filesystem::exists(db.data_dir / "blobs" / hash.substr(0, 2) / hash));
}

TEST_F(AgentThreads, DocumentWriteChecksTheTaskBeforeTheContent) {
  auto deleted = task(Visibility::Shared, std::nullopt);
  soft_delete(deleted);
  auto live = task(Visibility::Shared, std::nullopt);
  // Wrong in two ways at once, a deleted task and blank content. The 404 proves that the task is
  // looked up first.
  auto gone = call("POST", "/api/agent/tasks/" + deleted + "/docs", "{\"content\":\" \"}", agent.token);
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(error_of(gone), "任务不存在：" + deleted);
  auto empty = call("POST", "/api/agent/tasks/" + live + "/docs", "{\"content\":\" \\n\"}", agent.token);
  EXPECT_EQ(empty.status, 400);
  EXPECT_EQ(error_of(empty), "内容不能是空的");
  // A missing content key fails at decoding with 422, whereas the content above is present but
  // blank and gets 400.
  auto undecodable = call("POST", "/api/agent/tasks/" + live + "/docs", "{}", agent.token);
  EXPECT_EQ(undecodable.status, 422);
  // None of the three refusals is audited.
  EXPECT_EQ(audit_rows(), 0);
}

// The two scopes do not imply one another: docs:write alone can append to a thread but not read
// it, and read alone cannot append.
TEST_F(AgentThreads, AppendingNeedsDocsWriteAndReadingNeedsRead) {
  auto writer = owner_made_agent({"docs:write"});
  auto id = task(Visibility::Shared, std::nullopt);
  EXPECT_EQ(call("POST", "/api/agent/tasks/" + id + "/session", "{\"body\":\"x\"}", writer.token).status, 200);
  EXPECT_EQ(call("GET", "/api/agent/tasks/" + id + "/session", {}, writer.token).status, 403);
  auto reader = owner_made_agent({"read"});
  EXPECT_EQ(call("POST", "/api/agent/tasks/" + id + "/session", "{\"body\":\"x\"}", reader.token).status, 403);
}

}  // namespace
}  // namespace tamrisk::agent_api
