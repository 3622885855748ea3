// The member routes on the assembled router: the owner-only writes, the name
// and colour rules, the last-member refusal and the impact counts.
#include <gtest/gtest.h>

#include "store/members.h"
#include "store/tasks.h"
#include "support/api_fixture.h"

namespace tamrisk::routes {
namespace {

using testing::ApiFixture;

// Three accounts, one for each role, are signed up before each test. Accounts are not members: the
// member list is still empty afterwards, so tests can count rows from zero.
class MembersApi : public ::testing::Test {
 protected:
  MembersApi() {
    owner = api.sign_up("owner@x.cn", true);
    editor = api.sign_up("editor@x.cn", false, "editor");
    viewer = api.sign_up("viewer@x.cn", false, "viewer");
  }

  // Creates as the owner and returns the parsed answer. It uses EXPECT because ASSERT needs a
  // function returning void; after a failure the test goes on with whatever body came back.
  json::Value create(const std::string& body) {
    auto r = api.call("POST", "/api/members", body, owner);
    EXPECT_EQ(r.status, 200) << r.body;
    return ApiFixture::body_json(r);
  }

  ApiFixture api;
  std::string owner, editor, viewer;
};

TEST_F(MembersApi, CreationAnswersTheMemberInItsKeyOrder) {
  auto r = api.call("POST", "/api/members", R"({"displayName":"\u3000 Ann \t"})", owner);
  ASSERT_EQ(r.status, 200) << r.body;
  const std::string id = ApiFixture::body_json(r).find("id")->as_string();
  // Compared as text, not as parsed JSON, so a change in the order of the keys fails too.
  EXPECT_EQ(r.body, R"({"id":")" + id +
                        R"(","displayName":"Ann","kind":"human","color":"#2383E2","visible":true,"deleted":false})");
  // 36 characters is the length of a UUID written with its hyphens.
  EXPECT_EQ(id.size(), 36u);
}

// Any other value, a different case, an empty string or null included, falls back to human without
// an error.
TEST_F(MembersApi, KindIsAgentOnlyForTheExactWord) {
  struct Case {
    const char* kind;
    const char* expected;
  } cases[] = {{R"("agent")", "agent"}, {R"("Agent")", "human"}, {R"("")", "human"},
               {R"("robot")", "human"}, {"null", "human"}};
  // Numbers the names m0 to m4, because a second member with the same name would be refused.
  int n = 0;
  for (const auto& c : cases) {
    auto member = create(R"({"displayName":"m)" + std::to_string(n++) + R"(","kind":)" + c.kind + "}");
    EXPECT_EQ(member.find("kind")->as_string(), c.expected) << c.kind;
  }
}

TEST_F(MembersApi, DefaultColoursRotateByRowCountAndGivenColoursStayAsSent) {
  EXPECT_EQ(create(R"({"displayName":"a"})").find("color")->as_string(), "#2383E2");
  // An empty colour counts as given and is stored as it is; the default applies when the key is
  // missing.
  EXPECT_EQ(create(R"({"displayName":"b","color":""})").find("color")->as_string(), "");
  auto c = create(R"({"displayName":"c","color":" red "})");
  EXPECT_EQ(c.find("color")->as_string(), " red ");
  // Deleted rows count too: with five rows the next member takes index 5 % 4.
  create(R"({"displayName":"d"})");
  create(R"({"displayName":"d2"})");
  // From here there are five rows but four live members. Counting live ones would give index 4 % 4
  // = 0 and the first colour again, so the second colour expected below proves that the deleted
  // row is counted.
  ASSERT_EQ(api.call("DELETE", "/api/members/" + c.find("id")->as_string(), "", owner).status, 200);
  EXPECT_EQ(create(R"({"displayName":"e"})").find("color")->as_string(), "#8E70C6");
}

// Creation compares the trimmed name with live and deleted members alike, while a rename skips
// that comparison and may take a name already used.
TEST_F(MembersApi, NamesMustBeNewButRenamesAreNotCompared) {
  auto ann = create(R"({"displayName":"Ann"})");
  auto bo = create(R"({"displayName":"Bo"})");
  // Works because Ann is still live; the last live member cannot be deleted.
  ASSERT_EQ(api.call("DELETE", "/api/members/" + bo.find("id")->as_string(), "", owner).status, 200);
  struct Case {
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {R"({"displayName":"Ann"})", 400, R"({"error":"已经有一个叫「Ann」的了"})"},
      {R"({"displayName":" Bo "})", 400, R"({"error":"已经有一个叫「Bo」的了"})"},  // deleted still counts
      {R"({"displayName":" \u3000"})", 400, R"({"error":"名字不能是空的"})"},
  };
  for (const auto& c : cases) {
    auto r = api.call("POST", "/api/members", c.body, owner);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(r.body, c.answer);
  }
  // The comparison is case-sensitive, so "ann" is new beside "Ann".
  EXPECT_EQ(api.call("POST", "/api/members", R"({"displayName":"ann"})", owner).status, 200);
  // "Bo" was refused to a new member above, yet the rename gets it. The name is trimmed here as
  // well.
  auto renamed = api.call("PATCH", "/api/members/" + ann.find("id")->as_string(),
                          R"({"displayName":" Bo ","visible":false})", owner);
  ASSERT_EQ(renamed.status, 200) << renamed.body;
  EXPECT_EQ(ApiFixture::body_json(renamed).find("displayName")->as_string(), "Bo");
  EXPECT_FALSE(ApiFixture::body_json(renamed).find("visible")->as_bool());
}

TEST_F(MembersApi, PatchEdgeCases) {
  auto ann = create(R"({"displayName":"Ann","color":"#111111"})");
  const std::string id = ann.find("id")->as_string();
  // null is read as a key that was not sent, so the answer must equal the member as it was
  // created, colour included.
  auto unchanged = api.call("PATCH", "/api/members/" + id, R"({"displayName":null,"color":null})", owner);
  EXPECT_EQ(ApiFixture::body_json(unchanged), ann);
  auto unknown = api.call("PATCH", "/api/members/nope", R"({"color":"#000000"})", owner);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body, R"({"error":"没有这个 tamrisker：nope"})");
  // The blank name is refused before the id is looked at.
  EXPECT_EQ(api.call("PATCH", "/api/members/nope", R"({"displayName":" "})", owner).status, 400);
  // A second live member is needed before Ann may be deleted.
  create(R"({"displayName":"Bo"})");
  ASSERT_EQ(api.call("DELETE", "/api/members/" + id, "", owner).status, 200);
  // A deleted member can still be changed, and the change does not bring it back to life.
  auto deleted = api.call("PATCH", "/api/members/" + id, R"({"color":"#222222"})", owner);
  ASSERT_EQ(deleted.status, 200);
  EXPECT_TRUE(ApiFixture::body_json(deleted).find("deleted")->as_bool());
  EXPECT_EQ(ApiFixture::body_json(deleted).find("color")->as_string(), "#222222");
}

TEST_F(MembersApi, DeletionKeepsTasksAndRefusesTheLastLiveMember) {
  auto ann = create(R"({"displayName":"Ann"})");
  auto bo = create(R"({"displayName":"Bo"})");
  const std::string ann_id = ann.find("id")->as_string();
  {
    // The write connection lives in this block, so it is gone before the routes run.
    auto conn = api.db.write();
    for (const char* id : {"t1", "t2"}) {
      domain::Task task;
      task.id = id;
      task.title = id;
      task.assignee_id = ann_id;
      ASSERT_TRUE(tasks::insert(conn, task));
    }
    // Ann attends t1 alone but is assigned to both tasks, and t2 is then soft-deleted. The two
    // counts therefore differ, and the count of 2 shows that a deleted task is included.
    ASSERT_TRUE(tasks::set_participants(conn, "t1", {ann_id}));
    ASSERT_TRUE(tasks::soft_delete(conn, "t2"));
  }
  auto impact = api.call("GET", "/api/members/" + ann_id + "/impact", "", viewer);
  EXPECT_EQ(impact.body, R"({"assignedTasks":2,"attendingTasks":1})");
  // An id nobody has gives zeros, not a 404.
  EXPECT_EQ(api.call("GET", "/api/members/unknown/impact", "", viewer).body,
            R"({"assignedTasks":0,"attendingTasks":0})");

  auto r = api.call("DELETE", "/api/members/" + ann_id, "", owner);
  EXPECT_EQ(r.status, 200);
  // keptTasks is the same number as assignedTasks in the impact answer, the soft-deleted t2
  // included.
  EXPECT_EQ(r.body, R"({"keptTasks":2,"ok":true})");
  auto conn = api.db.read();
  // The deleted member stays among the participants: deletion leaves the links to tasks in place.
  EXPECT_EQ(tasks::get(conn, "t1").value()->participants, std::vector<std::string>{ann_id});

  // One live member left: every id is refused the same way, unknown ones too.
  for (const std::string& id : {bo.find("id")->as_string(), ann_id, std::string("nope")}) {
    auto last = api.call("DELETE", "/api/members/" + id, "", owner);
    EXPECT_EQ(last.status, 400);
    EXPECT_EQ(last.body, R"({"error":"这是最后一个 tamrisker，删了工作区就没人了"})");
  }
  // With a second live member the check passes and the lookup decides: for a delete, a member
  // already deleted is as good as missing, although a PATCH still finds it.
  create(R"({"displayName":"Cy"})");
  auto again = api.call("DELETE", "/api/members/" + ann_id, "", owner);
  EXPECT_EQ(again.status, 404);
  EXPECT_EQ(again.body, R"({"error":"没有这个 tamrisker：)" + ann_id + "\"}");
}

// The deleted member is the first created and the first by name, so nothing but its deletion can
// put it last.
TEST_F(MembersApi, ListShowsLiveMembersFirstThenDeleted) {
  EXPECT_EQ(api.call("GET", "/api/members", "", viewer).body, "[]");
  auto a = create(R"({"displayName":"a"})");
  auto b = create(R"({"displayName":"b"})");
  auto c = create(R"({"displayName":"c"})");
  ASSERT_EQ(api.call("DELETE", "/api/members/" + a.find("id")->as_string(), "", owner).status, 200);
  auto list = ApiFixture::body_json(api.call("GET", "/api/members", "", editor));
  ASSERT_EQ(list.as_array().size(), 3u);
  EXPECT_EQ(list.as_array()[0].find("displayName")->as_string(), "b");
  EXPECT_EQ(list.as_array()[1].find("displayName")->as_string(), "c");
  EXPECT_EQ(list.as_array()[2].find("displayName")->as_string(), "a");
  EXPECT_TRUE(list.as_array()[2].find("deleted")->as_bool());
}

// The member x does not exist, so a role check made after the lookup would show as a 404. A viewer
// is stopped by the read-only rule and gets its message, not the owner-only one.
TEST_F(MembersApi, OnlyTheOwnerWrites) {
  struct Case {
    std::string method, path, body;
  } writes[] = {{"POST", "/api/members", R"({"displayName":"x"})"},
                {"PATCH", "/api/members/x", R"({"color":"#000000"})"},
                {"DELETE", "/api/members/x", ""}};
  for (const auto& w : writes) {
    auto by_editor = api.call(w.method, w.path, w.body, editor);
    EXPECT_EQ(by_editor.status, 403) << w.method;
    EXPECT_EQ(by_editor.body, R"({"error":"只有工作区的主人能做这件事"})");
    auto by_viewer = api.call(w.method, w.path, w.body, viewer);
    EXPECT_EQ(by_viewer.body, R"({"error":"你是只读成员，不能修改日程"})");
    // Called without a token: once accounts exist, a write with no session is a 401.
    EXPECT_EQ(api.call(w.method, w.path, w.body).status, 401);
  }
  EXPECT_EQ(api.call("GET", "/api/members", "", viewer).status, 200);
  EXPECT_EQ(api.call("GET", "/api/members/x/impact", "", editor).status, 200);
}

// Nobody has signed up in this instance. Reads are then open without a session, but a write still
// asks for a login.
TEST(MembersFirstRun, ReadsPassAndWritesNeedASession) {
  ApiFixture api;
  EXPECT_EQ(api.call("GET", "/api/members").status, 200);
  EXPECT_EQ(api.call("GET", "/api/members/x/impact").status, 200);
  auto r = api.call("POST", "/api/members", R"({"displayName":"x"})");
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body, R"({"error":"请先登录"})");
}

}  // namespace
}  // namespace tamrisk::routes
