// Agent invite codes: the one-time code an owner gives an agent, which the
// agent exchanges once for its own account, member and token. The plain code
// exists once, in IssuedAgentInvite; the plain token once, in RedeemedAgent.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tamrisk::domain {

// Colours given to new agent members, first free one first.
inline constexpr std::array<std::string_view, 10> AGENT_PALETTE = {
    "#ED201D", "#D06B65", "#FD7941", "#F4BE40", "#5ECC89",
    "#92E1C1", "#4CA8DF", "#4986E8", "#8A8BE1", "#985DF6",
};

struct AgentInvite {
  std::string id;
  std::string label;
  int64_t expires_at = 0;
  std::optional<int64_t> used_at;
  bool alive = false;  // unredeemed and now < expires_at, for the now given

  bool operator==(const AgentInvite&) const = default;
};

struct IssuedAgentInvite {
  std::string id;
  std::string code;  // plain, 64 lower-case hex digits; shown once
  int64_t expires_at = 0;
};

struct RedeemedAgent {
  std::string user_id;
  std::string member_id;
  std::string token;  // plain agent token; shown once
};

}  // namespace tamrisk::domain
