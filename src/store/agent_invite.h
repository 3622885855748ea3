// Agent invite codes: a one-time code with which an agent obtains its own
// account, agent member and token. Only sha256_hex of a code is stored; the
// plain code is answered once, by create.
//
// redeem runs on the write connection: the look-up and then one transaction
// that makes the account, the member and the token and marks the code used.
// A failure inside leaves nothing behind. A code is accepted while
// now <= expires_at, whereas list_recent shows it alive only while
// now < expires_at.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/agent_invite.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::agent_invite {

using domain::AgentInvite;
using domain::IssuedAgentInvite;
using domain::RedeemedAgent;
using store::Result;

inline constexpr int64_t LIFETIME_MS = 604'800'000;  // 7 days

// Fails with "至少给一个 scope" when no known scope is left; nothing is written.
Result<IssuedAgentInvite> create(pool::PooledConn& conn, std::string_view label,
                                 const std::vector<std::string>& scopes,
                                 std::string_view created_by, int64_t now);
// The 20 newest codes, `alive` judged against now.
Result<std::vector<AgentInvite>> list_recent(pool::PooledConn& conn, int64_t now);
// None for an unknown, used or expired code (and when the look-up fails).
Result<std::optional<RedeemedAgent>> redeem(pool::PooledConn& conn, std::string_view code,
                                            int64_t now);
// The colour of a new agent member given the colours of the live members.
std::string choose_color(const std::vector<std::string>& live_colors);

bool is_known_scope(std::string_view word);

}  // namespace tamrisk::agent_invite
