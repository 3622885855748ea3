// The owner's agent-token routes: issuing (the plain token once), the list,
// revoking and restoring, and the audited scope change.
#include <gtest/gtest.h>

#include "store/agent.h"
#include "store/agent_audit.h"
#include "support/agent_people.h"
#include "support/api_fixture.h"
#include "support/test_sql.h"

namespace tamrisk::routes {
namespace {

using testing::ApiFixture;

// The tests drive the routes with the owner's session and compare the answers with what the store
// and the log hold. The bot member can be given tokens; the Human one exists for the refusal case.
class AgentTokensApi : public ::testing::Test {
 protected:
  AgentTokensApi() {
    owner = api.sign_up("owner@x.cn", true);
    editor = api.sign_up("editor@x.cn", false, "editor");
    auto conn = api.db.write();
    bot = testing::add_member(conn, "bot");
    person = testing::add_member(conn, "Ann", domain::MemberKind::Human);
  }

  server::Response issue(const std::string& body) { return api.call("POST", "/api/agents/tokens", body, owner); }
  // The scopes go in as raw JSON text, so callers pass a whole array such as []. The status is
  // checked with EXPECT because ASSERT returns without a value and cannot be used in a function
  // that returns one.
  std::string issue_for_bot(const std::string& scopes_json) {
    auto r = issue(R"({"memberId":")" + bot + R"(","label":"lap","scopes":)" + scopes_json + "}");
    EXPECT_EQ(r.status, 200) << r.body;
    return ApiFixture::body_json(r).find("id")->as_string();
  }
  // Reads the column directly, so a test sees what was stored and not what a route chose to
  // answer. Order and duplicates show up as they are.
  std::vector<std::string> stored_scopes(const std::string& id) {
    auto conn = api.db.read();
    return agent::split_scopes(
        testing::scalar_text(conn, "SELECT scopes FROM agent_token WHERE id = '" + id + "'"));
  }
  // whoami is the other helper's; any agent route that authenticates serves.
  int agent_call_status(const std::string& token) {
    // Body and session stay empty, so the bearer header alone decides the status: 200 for a
    // working token, 401 for a refused one.
    server::Headers headers;
    headers.set("Authorization", "Bearer " + token);
    return api.call("GET", "/api/agent/availability?from=0&to=1", "", "", headers).status;
  }

  ApiFixture api;
  // The first two are what sign_up returned and are passed as the session of a call; the last two
  // are member ids.
  std::string owner, editor, bot, person;
};

TEST_F(AgentTokensApi, IssuingAnswersThePlainTokenOnceAndLogsOnlyTheNames) {
  // The capture has to stand before the token is issued, or the log line checked below would be
  // missed.
  testing::LogCapture log;
  // Inside the raw string \r\n are JSON escapes, so the decoded label holds a real carriage return
  // and line feed between its padding.
  auto r = issue(R"({"memberId":")" + bot + R"(","label":"  lap\r\ntop  "})");
  ASSERT_EQ(r.status, 200) << r.body;
  auto answer = ApiFixture::body_json(r);
  const std::string token = answer.find("token")->as_string();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Comparing the whole body pins both the key order and the absence of further fields.
  EXPECT_EQ(r.body, R"({"id":")" + answer.find("id")->as_string() +
                        R"(","note":"这串 token 只显示这一次，关掉就再也看不到了","token":")" + token + "\"}");
  // Leaving scopes out of the request grants read and nothing more.
  EXPECT_EQ(stored_scopes(answer.find("id")->as_string()), std::vector<std::string>{"read"});
  // The label is logged trimmed, with its line break spelled as visible escapes, so a label cannot
  // split the entry into two lines.
  EXPECT_EQ(log.count("为 agent「bot」建了一个 token（lap\\r\\ntop）"), 1u);
  EXPECT_EQ(log.count(token), 0u);

  auto list = api.call("GET", "/api/agents/tokens", "", owner);
  // After the issuing answer the plain token must not come back, neither through the log nor
  // through the list.
  EXPECT_EQ(list.body.find(token), std::string::npos);
  EXPECT_NE(list.body.find(R"("userId":null)"), std::string::npos);
  EXPECT_EQ(agent_call_status(token), 200);
}

TEST_F(AgentTokensApi, ScopeWordsAtIssue) {
  // An empty list falls back to read. Words are trimmed and matched by case, so READ is dropped
  // while the padded docs:write stays. Duplicates are stored as sent.
  struct Case {
    std::string scopes;
    std::vector<std::string> stored;
  } cases[] = {
      {"[]", {"read"}},
      {R"(["READ"," docs:write\u3000"])", {"docs:write"}},
      {R"(["read","read"])", {"read", "read"}},
  };
  for (const auto& c : cases) EXPECT_EQ(stored_scopes(issue_for_bot(c.scopes)), c.stored) << c.scopes;
  testing::LogCapture log;
  // Unlike the empty list, a list whose words are all unknown does not fall back to read but is
  // refused.
  auto none = issue(R"({"memberId":")" + bot + R"(","label":"x","scopes":["admin"]})");
  EXPECT_EQ(none.status, 400);
  EXPECT_EQ(none.body, R"({"error":"至少给一个 scope"})");
  EXPECT_EQ(log.count("接口失败"), 0u);
  auto conn = api.db.read();
  // Three tokens come from the table above; the refused request added no fourth.
  EXPECT_EQ(agent::list_tokens(conn).value().size(), 3u);
}

TEST_F(AgentTokensApi, IssuingRefusals) {
  std::string deleted_bot;
  {
    auto conn = api.db.write();
    deleted_bot = testing::add_member(conn, "gone");
    ASSERT_TRUE(members::soft_delete(conn, deleted_bot, 1).value());
  }
  // Each refusal has its own text: a label that is blank after trimming, an unknown member, and a
  // member who is not an agent.
  struct Case {
    std::string body, error;
  } cases[] = {
      {R"({"memberId":")" + bot + R"(","label":" \u3000 "})", "给这个 token 起个名字（比如「笔记本上的 claude」）"},
      {R"({"memberId":"nope","label":"x"})", "这个成员不存在"},
      {R"({"memberId":")" + person + R"(","label":"x"})", "只能给 agent 成员发 token（先把这个人建成 agent）"},
  };
  for (const auto& c : cases) {
    auto r = issue(c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(ApiFixture::body_json(r).find("error")->as_string(), c.error);
  }
  // A deleted agent still gets a token; the agent authentication refuses it.
  auto r = issue(R"({"memberId":")" + deleted_bot + R"(","label":"x"})");
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(agent_call_status(ApiFixture::body_json(r).find("token")->as_string()), 401);
}

TEST_F(AgentTokensApi, ListShowsLiveAgentsAndEveryTokenNewestFirst) {
  std::string gone;
  {
    auto conn = api.db.write();
    gone = testing::add_member(conn, "gone");
  }
  // The order matters: gone gets its token while still a live member and is deleted afterwards, so
  // the list has a token whose member it no longer shows.
  const std::string first = issue_for_bot("[]");
  auto second_r = issue(R"({"memberId":")" + gone + R"(","label":"g"})");
  ASSERT_EQ(second_r.status, 200);
  {
    auto conn = api.db.write();
    ASSERT_TRUE(members::soft_delete(conn, gone, 1).value());
  }
  // Held in a named variable because agents and tokens below are bound as references into it.
  auto list = ApiFixture::body_json(api.call("GET", "/api/agents/tokens", "", owner));
  const auto& agents = list.find("agents")->as_array();
  // Just the bot is left: gone is deleted, and the Human member is no agent.
  ASSERT_EQ(agents.size(), 1u);
  EXPECT_EQ(agents[0].find("id")->as_string(), bot);
  // Adding or removing a scope in the program changes this count.
  EXPECT_EQ(list.find("allScopes")->as_array().size(), 8u);
  const auto& tokens = list.find("tokens")->as_array();
  ASSERT_EQ(tokens.size(), 2u);
  // The token of gone was issued second, so it comes first, and it stays listed although its
  // member is deleted.
  EXPECT_EQ(tokens[0].find("memberId")->as_string(), gone);
  EXPECT_EQ(tokens[1].find("id")->as_string(), first);
  EXPECT_TRUE(tokens[1].find("lastUsedAt")->is_null());
  EXPECT_FALSE(tokens[1].find("revoked")->as_bool());
  // Key order is lost once the body is parsed, so it is checked on the raw text.
  auto text = api.call("GET", "/api/agents/tokens", "", owner).body;
  EXPECT_TRUE(text.starts_with(R"({"agents":[{"color":)")) << text;
}

TEST_F(AgentTokensApi, RevokeAndRestore) {
  auto issued = ApiFixture::body_json(issue(R"({"memberId":")" + bot + R"(","label":"x"})"));
  const std::string id = issued.find("id")->as_string();
  const std::string token = issued.find("token")->as_string();
  // The steps build on each other, one token going through them in sequence. Restoring a live
  // token and revoking a revoked one answer false and change nothing, and the final restore makes
  // the same plain token work again.
  struct Step {
    std::string method, path, answer;
    int agent_status;
  } steps[] = {
      {"POST", "/restore", R"({"restored":false})", 200},
      {"DELETE", "", R"({"revoked":true})", 401},
      {"DELETE", "", R"({"revoked":false})", 401},
      {"POST", "/restore", R"({"restored":true})", 200},
  };
  for (const auto& s : steps) {
    EXPECT_EQ(api.call(s.method, "/api/agents/tokens/" + id + s.path, "", owner).body, s.answer);
    EXPECT_EQ(agent_call_status(token), s.agent_status) << s.method << s.path;
  }
  // An unknown id gets the same false as a step without effect, not a 404.
  EXPECT_EQ(api.call("DELETE", "/api/agents/tokens/nope", "", owner).body, R"({"revoked":false})");
  EXPECT_EQ(api.call("POST", "/api/agents/tokens/nope/restore", "", owner).body, R"({"restored":false})");
}

TEST_F(AgentTokensApi, ScopeChangeIsAuditedWithOldAndNewWords) {
  const std::string id = issue_for_bot(R"(["read"])");
  // The padded read is trimmed, the unknown nope dropped, and the rest keeps the order it was sent
  // in.
  auto r = api.call("PATCH", "/api/agents/tokens/" + id, R"({"scopes":["tasks:write"," read","nope"]})", owner);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"id":")" + id + R"(","scopes":["tasks:write","read"]})");
  EXPECT_EQ(stored_scopes(id), (std::vector<std::string>{"tasks:write", "read"}));
  auto conn = api.db.read();
  auto audit = agent::list_audit(conn, 10).value();
  // A single row after issuing and changing shows that issuing writes nothing to this audit.
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].action, "scopes:update");
  EXPECT_EQ(audit[0].member_id, bot);
  // The audit's target is the member who holds the token, not the token's id.
  EXPECT_EQ(audit[0].target, bot);
  EXPECT_TRUE(audit[0].ok);
  EXPECT_EQ(audit[0].note, "read → tasks:write,read");
}

// READ is no known word, so the first case ends with nothing left, just like the empty list. A
// revoked token and an unknown id both get 404 but differ in their text.
TEST_F(AgentTokensApi, ScopeChangeRefusalsChangeNothing) {
  const std::string id = issue_for_bot(R"(["read"])");
  const std::string revoked = issue_for_bot(R"(["read"])");
  ASSERT_EQ(api.call("DELETE", "/api/agents/tokens/" + revoked, "", owner).status, 200);
  struct Case {
    std::string id, body;
    int status;
    std::string error;
  } cases[] = {
      {id, R"({"scopes":["READ"]})", 400, "至少要留一个权限；全关掉请直接撤销这个 token"},
      {id, R"({"scopes":[]})", 400, "至少要留一个权限；全关掉请直接撤销这个 token"},
      {revoked, R"({"scopes":["docs:write"]})", 404, "没有这个 token，或者它已经被撤销"},
      {"nope", R"({"scopes":["read"]})", 404, "没有这个 token"},
  };
  testing::LogCapture log;
  for (const auto& c : cases) {
    auto r = api.call("PATCH", "/api/agents/tokens/" + c.id, c.body, owner);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(ApiFixture::body_json(r).find("error")->as_string(), c.error);
  }
  EXPECT_EQ(log.count("接口失败"), 0u);
  // Both tokens must keep their old scopes, and no audit row may claim a change.
  EXPECT_EQ(stored_scopes(id), std::vector<std::string>{"read"});
  EXPECT_EQ(stored_scopes(revoked), std::vector<std::string>{"read"});
  auto conn = api.db.read();
  EXPECT_TRUE(agent::list_audit(conn, 10).value().empty());
}

TEST_F(AgentTokensApi, ScopeChangeFindsTokensBeyondTheNewest200) {
  const std::string oldest = issue_for_bot(R"(["read"])");
  {
    auto conn = api.db.write();
    for (int i = 0; i < 200; ++i) testing::add_token(conn, bot, {"read"});
    // Moves the first token behind the 200 added ones, so that it is the one the list leaves out.
    testing::exec(conn, "UPDATE agent_token SET created_at = 0 WHERE id = '" + oldest + "'");
  }
  auto list = ApiFixture::body_json(api.call("GET", "/api/agents/tokens", "", owner));
  // There are 201 tokens now and the list stops at 200. The change below must therefore find its
  // token by id and not by searching this list.
  EXPECT_EQ(list.find("tokens")->as_array().size(), 200u);
  EXPECT_EQ(api.call("PATCH", "/api/agents/tokens/" + oldest, R"({"scopes":["docs:write"]})", owner).status, 200);
  EXPECT_EQ(stored_scopes(oldest), std::vector<std::string>{"docs:write"});
  auto conn = api.db.read();
  auto audit = agent::list_audit(conn, 1).value();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_EQ(audit[0].note, "read → docs:write");
}

// The ids do not exist, yet the editor gets 403 and not 404, so the role is checked before
// anything is looked up. Without a session the same calls get 401.
TEST_F(AgentTokensApi, OwnerOnly) {
  struct Case {
    std::string method, path, body;
  } routes[] = {{"GET", "/api/agents/tokens", ""},
                {"POST", "/api/agents/tokens", R"({"memberId":"x","label":"x"})"},
                {"PATCH", "/api/agents/tokens/x", R"({"scopes":["read"]})"},
                {"DELETE", "/api/agents/tokens/x", ""},
                {"POST", "/api/agents/tokens/x/restore", ""}};
  for (const auto& c : routes) {
    auto r = api.call(c.method, c.path, c.body, editor);
    EXPECT_EQ(r.status, 403) << c.method << c.path;
    EXPECT_EQ(r.body, R"({"error":"只有工作区的主人能做这件事"})");
    EXPECT_EQ(api.call(c.method, c.path, c.body).status, 401);
  }
}

TEST(AgentTokensFirstRun, EveryRouteWantsASignedInOwner) {
  ApiFixture api;
  // The first entry names std::pair and thereby fixes the element type that the plain braces after
  // it convert to.
  for (const auto& [method, path] : {std::pair{"GET", "/api/agents/tokens"},
                                     {"DELETE", "/api/agents/tokens/x"},
                                     {"POST", "/api/agents/tokens/x/restore"}}) {
    auto r = api.call(method, path);
    EXPECT_EQ(r.status, 401) << path;
    EXPECT_EQ(r.body, R"({"error":"请先登录"})");
  }
}

}  // namespace
}  // namespace tamrisk::routes
