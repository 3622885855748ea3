// The agent's task list and task writes: what an agent may see, what it
// creates, and which changes it may make.
#include <gtest/gtest.h>

#include "support/agent_fixture.h"

namespace tamrisk::agent_api {
namespace {

using domain::Visibility;
using testing::AgentFixture;
using testing::exec;
using testing::scalar_i64;
using testing::scalar_text;

// No agent is made here, because the tests differ in what they need: one tied to the owner's
// account, one without an account, or one with a short list of permissions. The account other@x
// serves as the foreign creator.
class AgentTasks : public AgentFixture, public ::testing::Test {
 protected:
  AgentTasks() {
    sign_up("owner@x", true);
    sign_up("other@x");
  }

  // The task lasts 1000 ms, so the default start gives an end of 2000, which the tests of the
  // answer's form and of endAt rely on. A creator of nullopt stores a task that belongs to no
  // account.
  domain::Task task_by(std::optional<std::string> creator, Visibility visibility,
                       const std::string& title, int64_t start = 1000) {
    domain::Task task;
    task.title = title;
    task.start_at = start;
    task.end_at = start + 1000;
    task.visibility = visibility;
    task.created_by = std::move(creator);
    return task;
  }

  // Keeps the order of the answer, so comparing the result checks the order as well as the
  // selection. The call must succeed: find gives a null pointer for a missing key, and it is
  // followed here without a check.
  std::vector<std::string> listed_titles(const std::string& token) {
    auto body = body_json(call("GET", "/api/agent/tasks", {}, token));
    std::vector<std::string> titles;
    for (const auto& task : body.find("tasks")->as_array()) titles.push_back(task.find("title")->as_string());
    return titles;
  }
};

TEST_F(AgentTasks, ListShowsWhatTheAgentsAccountMaySee) {
  auto mine = redeemed_agent("owner@x");
  // This agent has no account, so no private task can be its own.
  auto accountless = owner_made_agent();
  add_task(task_by(mine.user_id, Visibility::Private, "own private", 1));
  add_task(task_by(user_ids["other@x"], Visibility::Private, "foreign private", 2));
  add_task(task_by(std::nullopt, Visibility::Private, "private without creator", 3));
  add_task(task_by(user_ids["other@x"], Visibility::Shared, "shared", 4));
  // A private task is hidden only when it has a creator other than the agent's account. The one
  // without a creator therefore shows up for both agents.
  EXPECT_EQ(listed_titles(mine.token),
            (std::vector<std::string>{"own private", "private without creator", "shared"}));
  EXPECT_EQ(listed_titles(accountless.token),
            (std::vector<std::string>{"private without creator", "shared"}));
  // Reading is audited too, one row for each of the two calls.
  EXPECT_EQ(audit_rows("action = 'tasks:list' AND note = '读了一遍日程'"), 2);
}

TEST_F(AgentTasks, ListAnswersTasksInTheValueFormWithSortedKeys) {
  auto agent = owner_made_agent();
  domain::Task task = task_by(std::nullopt, Visibility::Shared, "t");
  task.participants = {agent.member_id};
  add_task(task);
  auto response = call("GET", "/api/agent/tasks", {}, agent.token);
  // The fragment starts at the opening brace, so it fixes the first four keys and their order. An
  // absent assignee is written as null, and endAt is 1000 + 1000.
  EXPECT_NE(response.body.find("{\"allDay\":false,\"assigneeId\":null,\"createdAt\":0,\"endAt\":2000,"),
            std::string::npos)
      << response.body;
  EXPECT_NE(response.body.find("\"participants\":[\"" + agent.member_id + "\"]"), std::string::npos);
  // Unlike assigneeId, a missing creator is not written as null: the key is left out altogether.
  EXPECT_EQ(response.body.find("createdBy"), std::string::npos);
}

// With nothing in the body each field falls back to its default. The creator is the agent's
// account and the assignee its member, two different ids.
TEST_F(AgentTasks, EmptyCreateMakesASharedAgentTaskAssignedToTheAgent) {
  auto agent = redeemed_agent("owner@x");
  auto response = call("POST", "/api/agent/tasks", "{}", agent.token);
  ASSERT_EQ(response.status, 200) << response.body;
  // Copies the task out, because the parsed document is a temporary that is gone at the end of
  // this statement.
  auto task = *body_json(response).find("task");
  EXPECT_EQ(task.find("title")->as_string(), "新活动（agent）");
  EXPECT_EQ(task.find("kind")->as_string(), "task");
  EXPECT_EQ(task.find("status")->as_string(), "todo");
  EXPECT_EQ(task.find("visibility")->as_string(), "shared");
  EXPECT_EQ(task.find("origin")->as_string(), "agent");
  EXPECT_EQ(task.find("version")->as_int(), 1);
  EXPECT_EQ(task.find("assigneeId")->as_string(), agent.member_id);
  EXPECT_EQ(task.find("createdBy")->as_string(), *agent.user_id);
  EXPECT_TRUE(task.find("startAt")->is_null());
  const std::string id = task.find("id")->as_string();
  // The audit note joins the title with the identity used, which is "agent" when the body has no
  // "as".
  EXPECT_EQ(audit_rows("action = 'tasks:create' AND ok = 1 AND target = '" + id +
                       "' AND note = '新活动（agent）（as=agent）'"),
            1);
}

TEST_F(AgentTasks, CreateKeepsPlaceAndStoresParticipantsOutsideTheAnswer) {
  auto agent = owner_made_agent();
  auto ann = add_member("Ann");
  // An end equal to the start is accepted; only an earlier one is refused. The participants hold
  // ann twice and an empty id, which must shrink to a single stored row.
  auto response = call("POST", "/api/agent/tasks",
                       "{\"title\":\"  t  \",\"place\":\"Hall\",\"kind\":\"call\",\"startAt\":5,"
                       "\"endAt\":5,\"participants\":[\"" + ann + "\",\"\",\"" + ann + "\"]}",
                       agent.token);
  ASSERT_EQ(response.status, 200) << response.body;
  auto task = *body_json(response).find("task");
  EXPECT_EQ(task.find("title")->as_string(), "  t  ");
  EXPECT_EQ(task.find("place")->as_string(), "Hall");
  // The answer leaves participants out even though they were stored, so the check below reads the
  // table.
  EXPECT_EQ(task.find("participants"), nullptr);
  // The agent has no account, so there is no creator to report.
  EXPECT_EQ(task.find("createdBy"), nullptr);
  auto conn = db.read();
  const std::string id = task.find("id")->as_string();
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM task_participant WHERE task_id = '" + id + "'"), 1);
  EXPECT_EQ(scalar_text(conn, "SELECT place FROM task WHERE id = '" + id + "'"), "Hall");
}

TEST_F(AgentTasks, CreateRefusalsComeInTheirOrderAndStoreNothing) {
  auto without_me = owner_made_agent({"tasks:write"});
  // One character over the limit of 500.
  const std::string long_title(501, 'x');
  // Each body has one flaw except the fourth, which has two, a blank title and "as":"me", and so
  // shows which check comes first. The last refusal lists the permissions the agent does hold,
  // here only tasks:write.
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"{\"title\":\" \\u3000 \"}", 400, "标题不能为空"},
      {"{\"title\":\"" + long_title + "\"}", 400, "标题过长（上限 500 字）"},
      {"{\"startAt\":10,\"endAt\":9}", 400, "结束时间早于开始时间"},
      // The title and times are checked before me:write.
      {"{\"title\":\"\",\"as\":\"me\"}", 400, "标题不能为空"},
      {"{\"as\":\"me\"}", 403, "这个 agent 没有 `me:write` 权限（它现在有：tasks:write）"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto response = call("POST", "/api/agent/tasks", c.body, without_me.token);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(error_of(response), c.message);
  }
  auto conn = db.read();
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM task"), 0);
  EXPECT_EQ(audit_rows(), 0);
}

TEST_F(AgentTasks, AsMeNeedsMeWriteAndOnlyTheExactWordCounts) {
  auto with_me = owner_made_agent({"tasks:write", "me:write"});
  auto without_me = owner_made_agent({"tasks:write"});
  // "Me" with a capital is not the special word, so it needs no me:write and the task simply gets
  // the origin "agent". The token pointers refer to the two agents above, which outlive the loop.
  struct Case {
    const std::string* token;
    std::string as;
    std::string origin;
  } cases[] = {
      {&with_me.token, "me", "me"},
      {&without_me.token, "Me", "agent"},
      {&without_me.token, "agent", "agent"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.as);
    auto response = call("POST", "/api/agent/tasks", "{\"as\":\"" + c.as + "\"}", *c.token);
    ASSERT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(body_json(response).find("task")->find("origin")->as_string(), c.origin);
  }
  // Of the three tasks created, only the first was written as "me".
  EXPECT_EQ(audit_rows("note = '新活动（agent）（as=me）'"), 1);
}

// An id that names no member is refused as the web routes refuse it, before
// anything is written: no task, no participants, no audit row.
TEST_F(AgentTasks, CreateWithAnUnknownParticipantStoresNothing) {
  auto agent = owner_made_agent();
  auto ann = add_member("Ann");
  // Ann is a valid member, so this also shows that one bad id refuses the whole list and her row
  // is not kept.
  auto response = call("POST", "/api/agent/tasks",
                       "{\"participants\":[\"" + ann + "\",\"nobody\"]}", agent.token);
  EXPECT_EQ(response.status, 400);
  EXPECT_EQ(error_of(response), "成员不存在：nobody");
  auto conn = db.read();
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM task"), 0);
  EXPECT_EQ(scalar_i64(conn, "SELECT COUNT(*) FROM task_participant"), 0);
  EXPECT_EQ(audit_rows(), 0);
}

// The audit note lists the changed keys in a fixed order, title, place, status, although the
// request sends status first. The null note counts as no change: it does not appear in the list.
// However many fields change, the version goes up by one, from 1 to 2.
TEST_F(AgentTasks, PatchChangesWhitelistedFieldsAndAuditsTheKeys) {
  auto agent = owner_made_agent();
  auto id = add_task(task_by(std::nullopt, Visibility::Shared, "before"));
  auto response = call("PATCH", "/api/agent/tasks/" + id,
                       "{\"status\":\"done\",\"place\":\"Room\",\"title\":\"after\",\"note\":null}",
                       agent.token);
  ASSERT_EQ(response.status, 200) << response.body;
  auto task = *body_json(response).find("task");
  EXPECT_EQ(task.find("title")->as_string(), "after");
  EXPECT_EQ(task.find("status")->as_string(), "done");
  EXPECT_EQ(task.find("place")->as_string(), "Room");
  EXPECT_EQ(task.find("version")->as_int(), 2);
  EXPECT_EQ(audit_rows("action = 'tasks:patch' AND ok = 1 AND note = 'title,place,status'"), 1);
}

// Participants live in their own table, and changing only them leaves the task's version at 1. The
// answer shows the task as it was before the change, with no participants key because the list was
// empty, so the new row is checked in the table.
TEST_F(AgentTasks, PatchOfParticipantsAloneKeepsVersionAndAnswersTheOldList) {
  auto agent = owner_made_agent();
  auto ann = add_member("Ann");
  auto id = add_task(task_by(std::nullopt, Visibility::Shared, "t"));
  auto response = call("PATCH", "/api/agent/tasks/" + id, "{\"participants\":[\"" + ann + "\"]}",
                       agent.token);
  ASSERT_EQ(response.status, 200) << response.body;
  auto task = *body_json(response).find("task");
  EXPECT_EQ(task.find("version")->as_int(), 1);
  EXPECT_EQ(task.find("participants"), nullptr);
  auto conn = db.read();
  EXPECT_EQ(scalar_text(conn, "SELECT member_id FROM task_participant WHERE task_id = '" + id + "'"), ann);
}

TEST_F(AgentTasks, PatchRefusals) {
  auto agent = redeemed_agent("owner@x");
  auto foreign_private = add_task(task_by(user_ids["other@x"], Visibility::Private, "p"));
  // A shared task of another account can be seen and edited by the agent, but its participants
  // belong to the creator. That is why this task gets 403 and 400 answers below, where the private
  // one gets 404.
  auto foreign_shared = add_task(task_by(user_ids["other@x"], Visibility::Shared, "s"));
  auto deleted = add_task(task_by(std::nullopt, Visibility::Shared, "d"));
  // It has no creator, so the agent may change its participants and the request gets as far as the
  // check of the member ids.
  auto open = add_task(task_by(std::nullopt, Visibility::Shared, "o"));
  {
    auto conn = db.write();
    exec(conn, "UPDATE task SET deleted_at = 1 WHERE id = '" + deleted + "'");
  }
  // A null startAt is dropped as no change, which leaves nothing to patch. An endAt of 0 is
  // refused although the body has no start, because it is compared with the stored start of 1000.
  struct Case {
    std::string id;
    std::string body;
    int status;
    std::string message;
    std::string audit_note;  // empty: no audit row
  } cases[] = {
      {foreign_private, "{\"title\":\"x\"}", 404, "任务不存在：" + foreign_private, ""},
      {deleted, "{\"title\":\"x\"}", 404, "任务不存在：" + deleted, ""},
      {"missing", "{\"title\":\"x\"}", 404, "任务不存在：missing", ""},
      {foreign_shared, "{\"title\":\"x\",\"participants\":[]}", 403, "只有创建人能改这条活动的参与者",
       "没有改参与者的权限"},
      {foreign_shared, "{\"startAt\":null}", 400,
       "没有可改的字段（agent 只能改标题/备注/时间/地点/参与者/状态）", "没有可改的字段"},
      {foreign_shared, "{\"endAt\":0}", 400, "结束时间早于开始时间", ""},
      {open, "{\"title\":\"x\",\"participants\":[\"nobody\"]}", 400, "成员不存在：nobody", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body + " on " + c.id);
    // Earlier cases may have left audit rows, so a refusal without one is checked against the
    // count just before its call.
    const int64_t before = audit_rows();
    auto response = call("PATCH", "/api/agent/tasks/" + c.id, c.body, agent.token);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(error_of(response), c.message);
    if (c.audit_note.empty()) {
      EXPECT_EQ(audit_rows(), before);
    } else {
      // These two refusals are logged with ok = 0; the note differs between them, so each query
      // finds exactly its own row.
      EXPECT_EQ(audit_rows("ok = 0 AND target = '" + c.id + "' AND note = '" + c.audit_note + "'"), 1);
    }
  }
  auto conn = db.read();
  // The request refused with 403 also carried a new title, which must not have been stored.
  EXPECT_EQ(scalar_text(conn, "SELECT title FROM task WHERE id = '" + foreign_shared + "'"), "s");
  // The refused change of participants kept none of the field update either.
  EXPECT_EQ(scalar_text(conn, "SELECT title || ' v' || version FROM task WHERE id = '" + open + "'"),
            "o v1");
}

}  // namespace
}  // namespace tamrisk::agent_api
