// The agent API and day plans through the real program: accounts, sessions
// and agent tokens are written into the data folder's database before the
// program starts, then everything goes over HTTP on 127.0.0.1.
#include <gtest/gtest.h>

#include "domain/clock.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/secret_protector.h"
#include "process_support.h"
#include "store/agent.h"
#include "store/agent_invite.h"
#include "store/auth.h"
#include "store/auth_session.h"
#include "store/keys.h"
#include "store/members.h"
#include "store/pool.h"

namespace {

using process_test::http_call;
using process_test::HttpAnswer;
using process_test::ProgramRun;
using namespace tamrisk;

// Raw credentials as a client would send them, filled by prepare before the program runs. Two
// belong to people and three to agents.
struct Workspace {
  std::string owner_session;
  std::string other_session;
  std::string agent_token;      // redeemed from the owner's code: all scopes
  std::string read_only_token;  // made by the owner: "read" only
  std::string revoked_token;
};

// Fills the database the program will open, so it must finish before the program starts. The store
// and connection are locals and are destroyed on return, which leaves the file to the program.
Workspace prepare(const std::filesystem::path& data, const std::filesystem::path& home) {
  std::filesystem::create_directories(data);
  pool::StoreOptions options;
  options.protector = std::make_shared<platform::UserKeyProtector>(home / "test-protect.key");
  options.secrets = std::make_shared<keys::AppSecrets>();
  auto store = pool::open_store((data / "tamrisk.db").string(), options).value();
  auto conn = pool::write_conn(store).value();
  const int64_t now = domain::Clock::system().now_ms();
  // 30 x 86,400,000 is 2,592,000,000, more than a 32-bit int can hold, so the LL makes the product
  // 64-bit.
  constexpr int64_t kMonth = 30LL * 86'400'000;
  Workspace out;
  auto owner = auth::create_user(conn, "owner@x", "Owner", "password1", true, now).value();
  auto other = auth::create_user(conn, "other@x", "Other", "password1", false, now).value();
  out.owner_session = auth::create_session(conn, owner.id, now, kMonth).value();
  out.other_session = auth::create_session(conn, other.id, now, kMonth).value();
  // The owner's id on the code ties the agent to that person. The plan test depends on this: the
  // agent's proposal shows up for the owner and not for the other user.
  auto code = agent_invite::create(conn, "helper",
                                   {"read", "tasks:write", "docs:write", "me:write", "invites:create"},
                                   owner.id, now)
                  .value();
  // The redeem result is nested, so both levels are unwrapped before the token is read.
  out.agent_token = agent_invite::redeem(conn, code.code, now).value().value().token;
  // Inserted first because the two tokens below are made for this member's id.
  domain::Member reader{"reader-member", "Reader", domain::MemberKind::Agent, "#101010", true, false};
  members::insert(conn, reader).value();
  out.read_only_token = agent::create_token(conn, reader.id, "reader", {"read"}, now).value().token;
  // Same member and same scope as the read-only token, so being revoked is what sets it apart. The
  // token text is kept after the revoke so that a test can still send it.
  auto revoked = agent::create_token(conn, reader.id, "old", {"read"}, now).value();
  agent::revoke_token(conn, revoked.id).value();
  out.revoked_token = revoked.token;
  return out;
}

// A body that isn't JSON fails the test but returns an empty Value, as a fatal check is not
// possible in a function with a result.
json::Value parsed(const HttpAnswer& answer) {
  auto value = json::parse(answer.body);
  EXPECT_TRUE(value.has_value()) << answer.body;
  return value ? std::move(*value) : json::Value{};
}

// People's sessions and agent tokens travel in the same header, which lets one helper speak for
// either kind of caller.
std::string bearer(const std::string& token) { return "Authorization: Bearer " + token; }

class AgentProcess : public ::testing::Test {
 protected:
  // The accounts and tokens go in before the start, and the address is known only after it.
  void SetUp() override {
    workspace = prepare(run.data(), run.home());
    run.start_and_wait();
    address = run.bound_address();
    ASSERT_FALSE(address.empty()) << run.log();
  }

  HttpAnswer as(const std::string& token, const std::string& method, const std::string& path,
                const std::string& body = {}) {
    return http_call(address, method, path, {bearer(token)}, body);
  }

  // Reads the list with the agent's own token, so it shows what the agent can see at the time of
  // the call. The titles are copies, so a caller must ask again after a change.
  std::vector<std::string> agent_task_titles() {
    std::vector<std::string> titles;
    // The parsed reply is kept in a variable because the loop walks an array inside it; a
    // temporary would be gone before the first step.
    auto listed = parsed(as(workspace.agent_token, "GET", "/api/agent/tasks"));
    for (const auto& task : listed.find("tasks")->as_array()) titles.push_back(task.find("title")->as_string());
    return titles;
  }

  ProgramRun run;
  Workspace workspace;
  std::string address;
};

TEST_F(AgentProcess, TokensAreCheckedAndTheDocumentedExamplesAnswer) {
  EXPECT_EQ(http_call(address, "GET", "/api/agent/whoami").status, 401);
  auto revoked = as(workspace.revoked_token, "GET", "/api/agent/whoami");
  EXPECT_EQ(revoked.status, 401);
  EXPECT_EQ(parsed(revoked).find("error")->as_string(), "这个 agent token 已被撤销");
  auto whoami = as(workspace.agent_token, "GET", "/api/agent/whoami");
  ASSERT_EQ(whoami.status, 200) << whoami.body;
  EXPECT_TRUE(parsed(whoami).find("allowed")->find("tasksWrite")->as_bool());
  EXPECT_EQ(as(workspace.agent_token, "GET", "/api/agent/tasks").status, 200);

  // This token is valid, so the answer is 403 and not 401, and the message lists the scopes it
  // does have.
  auto refused = as(workspace.read_only_token, "POST", "/api/agent/tasks", "{\"title\":\"x\"}");
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(parsed(refused).find("error")->as_string(), "这个 agent 没有 `tasks:write` 权限（它现在有：read）");

  auto created = as(workspace.agent_token, "POST", "/api/agent/tasks",
                    "{\"title\":\"Review\",\"startAt\":1000,\"endAt\":2000}");
  ASSERT_EQ(created.status, 200) << created.body;
  const std::string id = parsed(created).find("task")->find("id")->as_string();
  // The id comes from the task just created, so this also shows that the agent can change its own
  // task.
  auto patched = as(workspace.agent_token, "PATCH", "/api/agent/tasks/" + id, "{\"note\":\"agenda\"}");
  EXPECT_EQ(patched.status, 200) << patched.body;
  // A patch with no fields is refused instead of being accepted as a change of nothing.
  auto nothing = as(workspace.agent_token, "PATCH", "/api/agent/tasks/" + id, "{}");
  EXPECT_EQ(nothing.status, 400);
  auto doc = as(workspace.agent_token, "POST", "/api/agent/tasks/" + id + "/docs", "{\"content\":\"v1\"}");
  EXPECT_TRUE(parsed(doc).find("created")->as_bool()) << doc.body;
  // The other agent reads the log with just the read scope, and it sees the first agent's actions.
  auto audit = parsed(as(workspace.read_only_token, "GET", "/api/agent/audit"));
  // This is a reference into audit, which must therefore outlive it. The size check below is fatal
  // because entries[0] is read next; the newest entry comes first, and the document was the last
  // write.
  const auto& entries = audit.find("audit")->as_array();
  ASSERT_GE(entries.size(), 4u);
  EXPECT_EQ(entries[0].find("action")->as_string(), "docs:write");
  // Neither the token nor the document's text reaches the log.
  EXPECT_EQ(run.log().find(workspace.agent_token), std::string::npos);
  // The quotes are part of the search, so it looks for the text as it stood in the JSON body and a
  // bare v1 elsewhere does not count.
  EXPECT_EQ(run.log().find("\"v1\""), std::string::npos);
}

// One plan goes through its whole life: proposed by the agent, moved and applied by the owner,
// undone by the agent. Each step uses what the one before left behind.
TEST_F(AgentProcess, AgentProposesOwnerMovesAndAppliesAgentUndoes) {
  constexpr int64_t kTen = 1'767'261'600'000;
  constexpr int64_t kHour = 3'600'000;
  // Focus takes the first hour from kTen and Gym the third, so there is a free hour between them.
  auto proposed = as(workspace.agent_token, "POST", "/api/agent/plan",
                     "{\"title\":\"Tomorrow\",\"items\":[{\"title\":\"Focus\",\"startAt\":" +
                         std::to_string(kTen) + ",\"endAt\":" + std::to_string(kTen + kHour) +
                         "},{\"title\":\"Gym\",\"startAt\":" + std::to_string(kTen + 2 * kHour) +
                         ",\"endAt\":" + std::to_string(kTen + 3 * kHour) + "}]}");
  ASSERT_EQ(proposed.status, 200) << proposed.body;
  const std::string plan = parsed(proposed).find("id")->as_string();

  // The other user gets an empty list here, not a refusal.
  EXPECT_EQ(parsed(as(workspace.other_session, "GET", "/api/plans/pending")).find("plans")->as_array().size(), 0u);
  auto pending = parsed(as(workspace.owner_session, "GET", "/api/plans/pending"));
  ASSERT_EQ(pending.find("plans")->as_array().size(), 1u);
  EXPECT_EQ(pending.find("plans")->as_array()[0].find("title")->as_string(), "Tomorrow");

  // The index counts from 0, so 1 is Gym. Only a new start is sent and the end follows with the
  // length kept: a start at kTen + 5 h gives an end at kTen + 6 h.
  auto moved = as(workspace.owner_session, "POST", "/api/plans/" + plan + "/move",
                  "{\"index\":1,\"startAt\":" + std::to_string(kTen + 5 * kHour) + "}");
  ASSERT_EQ(moved.status, 200) << moved.body;
  EXPECT_EQ(parsed(moved).find("items")->as_array()[1].find("endAt")->as_int(), kTen + 6 * kHour);
  // Tried before the owner applies, while the plan is still pending, so the 403 is about who asks
  // and not about the plan's state.
  EXPECT_EQ(as(workspace.other_session, "POST", "/api/plans/" + plan + "/apply").status, 403);

  auto applied = as(workspace.owner_session, "POST", "/api/plans/" + plan + "/apply");
  ASSERT_EQ(applied.status, 200) << applied.body;
  // One id for each of the two items, which are now ordinary tasks.
  EXPECT_EQ(parsed(applied).find("ids")->as_array().size(), 2u);
  auto titles = agent_task_titles();
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Focus"), titles.end());
  EXPECT_NE(std::find(titles.begin(), titles.end(), "Gym"), titles.end());

  // The body names no plan. One plan has been applied, and both of its tasks are taken back, hence
  // the count of 2.
  auto undone = as(workspace.agent_token, "POST", "/api/agent/plan/undo", "{}");
  ASSERT_EQ(undone.status, 200) << undone.body;
  EXPECT_EQ(parsed(undone).find("undone")->as_int(), 2);
  titles = agent_task_titles();
  EXPECT_EQ(std::find(titles.begin(), titles.end(), "Focus"), titles.end());
  EXPECT_EQ(std::find(titles.begin(), titles.end(), "Gym"), titles.end());
}

}  // namespace
