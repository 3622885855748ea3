// Agent tokens and the agent audit log as the store answers them.
//
// AgentToken never carries the plain token nor its hash: the plain token
// exists once, in IssuedAgentToken, the answer of its creation.
// AGENT_SCOPES is the whole scope vocabulary, in the order the token routes
// list it; scope words are compared exactly (case-sensitive).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::domain {

inline constexpr std::array<std::string_view, 8> AGENT_SCOPES = {
    "read",           "tasks:write", "docs:write",     "me:write",
    "invites:create", "mail:send",   "members:manage", "agents:manage",
};

// The e-mail domain of agent accounts; the web interface recognises agents by
// an address ending in it, so both sides must agree.
inline constexpr std::string_view AGENT_EMAIL_SUFFIX = "@agent.local";

struct AgentToken {
  std::string id;
  std::string member_id;
  std::optional<std::string> user_id;
  std::string label;
  std::vector<std::string> scopes;
  int64_t created_at = 0;
  std::optional<int64_t> last_used_at;
  bool revoked = false;

  bool operator==(const AgentToken&) const = default;
};

struct IssuedAgentToken {
  std::string id;
  std::string token;  // plain, 64 lower-case hex digits; shown once
};

// One row of the audit listing; the acting token's id is not part of it.
// `member_name` is "（已删除的 agent）" when no member row has the id.
struct AgentAuditEntry {
  std::string id;
  std::string member_id;
  std::string member_name;
  std::string action;
  std::string target;
  bool ok = false;
  std::string note;
  int64_t at = 0;

  bool operator==(const AgentAuditEntry&) const = default;
};

}  // namespace tamrisk::domain
