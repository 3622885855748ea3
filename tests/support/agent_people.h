// Agent members and tokens made straight in a store, for tests of the routes
// an agent calls or the owner uses to manage agents.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domain/clock.h"
#include "domain/member.h"
#include "store/agent.h"
#include "store/agent_invite.h"
#include "store/ids.h"
#include "store/members.h"
#include "store/pool.h"

namespace tamrisk::testing {

// A live member of the given kind and name; answers its id.
inline std::string add_member(pool::PooledConn& conn, const std::string& name,
                              domain::MemberKind kind = domain::MemberKind::Agent) {
  domain::Member member{store::new_id(), name, kind, "#2383E2", true, false};
  EXPECT_TRUE(members::insert(conn, member));
  return member.id;
}

struct IssuedToken {
  std::string id;
  std::string token;
};

// A token of the member with these scopes, made now.
inline IssuedToken add_token(pool::PooledConn& conn, const std::string& member_id,
                             const std::vector<std::string>& scopes, const std::string& label = "t") {
  auto issued = agent::create_token(conn, member_id, label, scopes, conn.clock().now_ms());
  EXPECT_TRUE(issued.has_value());
  if (!issued) return {};
  return {issued->id, issued->token};
}

// An agent with an account of its own, as redeeming an invite code makes it:
// the account, the member and a token with these scopes.
inline domain::RedeemedAgent add_agent_with_account(pool::PooledConn& conn, const std::string& name,
                                                    const std::vector<std::string>& scopes,
                                                    const std::string& created_by = "owner") {
  const int64_t now = conn.clock().now_ms();
  auto code = agent_invite::create(conn, name, scopes, created_by, now);
  EXPECT_TRUE(code.has_value());
  if (!code) return {};
  auto agent = agent_invite::redeem(conn, code->code, now);
  EXPECT_TRUE(agent && *agent);
  return agent && *agent ? **agent : domain::RedeemedAgent{};
}

}  // namespace tamrisk::testing
