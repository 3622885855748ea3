// The assembled router with agents in it: members, tokens made by the owner
// (no account) and agents that redeemed an invite code (an account, and the
// code's creator as their owner). Calls carry the agent token as bearer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/clock.h"
#include "domain/member.h"
#include "domain/task.h"
#include "domain/ids.h"
#include "store/agent.h"
#include "store/agent_invite.h"
#include "store/members.h"
#include "store/tasks.h"
#include "json/writer.h"
#include "support/api_fixture.h"
#include "support/task_rows.h"
#include "support/test_sql.h"

namespace tamrisk::testing {

inline const std::vector<std::string> kAllAgentScopes = {"read", "tasks:write", "docs:write",
                                                         "me:write", "invites:create"};

struct TestAgent {
  std::string member_id;
  std::string token_id;
  std::string token;                   // plain bearer token
  std::optional<std::string> user_id;  // the agent's own account, when redeemed
};

class AgentFixture : public ApiFixture {
 public:
  std::string add_member(const std::string& name, domain::MemberKind kind = domain::MemberKind::Human,
                         const std::string& color = "#112233") {
    auto conn = db.write();
    domain::Member member{domain::new_id(), name, kind, color, true, false};
    EXPECT_TRUE(members::insert(conn, member).has_value());
    return member.id;
  }

  // A token the owner made in the token administration: no account, no owner.
  TestAgent owner_made_agent(const std::vector<std::string>& scopes = kAllAgentScopes,
                             const std::string& name = "bot") {
    TestAgent agent;
    agent.member_id = add_member(name, domain::MemberKind::Agent, "#abcdef");
    auto conn = db.write();
    auto issued = agent::create_token(conn, agent.member_id, name, scopes, clock.now_ms()).value();
    agent.token_id = issued.id;
    agent.token = issued.token;
    return agent;
  }

  // An agent that redeemed a code made by `inviter_email`'s account.
  TestAgent redeemed_agent(const std::string& inviter_email,
                           const std::vector<std::string>& scopes = kAllAgentScopes) {
    auto conn = db.write();
    const int64_t now = clock.now_ms();
    auto code = agent_invite::create(conn, "helper", scopes, user_ids.at(inviter_email), now).value();
    auto redeemed = agent_invite::redeem(conn, code.code, now).value().value();
    TestAgent agent;
    agent.member_id = redeemed.member_id;
    agent.token = redeemed.token;
    agent.user_id = redeemed.user_id;
    agent.token_id = scalar_text(conn, "SELECT id FROM agent_token WHERE user_id = '" +
                                           redeemed.user_id + "'");
    return agent;
  }

  // A stored task; participants written when given.
  std::string add_task(domain::Task task) {
    if (task.id.empty()) task.id = domain::new_id();
    if (task.title.empty()) task.title = "task";
    store_task(db, task);
    return task.id;
  }

  // The "error" text of an answer, or "<no error>" when it carries none.
  int64_t audit_rows(const std::string& where = "1") {
    auto conn = db.read();
    return scalar_i64(conn, "SELECT COUNT(*) FROM agent_audit WHERE " + where);
  }
};

}  // namespace tamrisk::testing
