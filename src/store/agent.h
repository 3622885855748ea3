// Agent tokens: the bearer credentials of the agent API. Only sha256_hex of a
// token is stored; the plain token is answered once, by create_token.
//
// Every writer of scopes runs filter_scopes: each text trimmed of Unicode white
// space, only the words of AGENT_SCOPES kept (exact, case-sensitive), order and
// repeats kept, stored joined by "," without spaces.
//
// token_by_hash answers revoked tokens too (with `revoked` set): what a revoked
// token or a deleted member means is the agent guard's decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/agent.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::agent {

using domain::AgentToken;
using domain::IssuedAgentToken;
using store::Result;
using store::Status;

bool is_known_scope(std::string_view word);
std::vector<std::string> filter_scopes(const std::vector<std::string>& scopes);
std::string join_scopes(const std::vector<std::string>& scopes);
// Splits at every ",", keeping empty pieces and blanks as they are.
std::vector<std::string> split_scopes(std::string_view stored);

// Fails with "至少给一个 scope" when no known scope is left; nothing is written.
Result<IssuedAgentToken> create_token(pool::PooledConn& conn, std::string_view member_id,
                                      std::string_view label,
                                      const std::vector<std::string>& scopes, int64_t now);
// The token text is hashed unchanged (no trimming).
Result<std::optional<AgentToken>> token_by_hash(pool::PooledConn& conn, std::string_view token);
// Moves last_used_at only when it is empty or more than a minute old.
Status touch_token(pool::PooledConn& conn, std::string_view token_id, int64_t now);
// The 200 newest, revoked ones included.
Result<std::vector<AgentToken>> list_tokens(pool::PooledConn& conn);
// Only on a live token; answers the kept words.
Result<std::vector<std::string>> set_scopes(pool::PooledConn& conn, std::string_view token_id,
                                            const std::vector<std::string>& scopes);
// The member and the scopes (as split_scopes reads them) of the token
// `token_id`, revoked or not, wherever it stands among the tokens; none for
// an id no token has.
struct TokenScopes {
  std::string member_id;
  std::vector<std::string> scopes;
};
Result<std::optional<TokenScopes>> token_scopes(pool::PooledConn& conn, std::string_view token_id);
Result<bool> revoke_token(pool::PooledConn& conn, std::string_view token_id);
Result<bool> restore_token(pool::PooledConn& conn, std::string_view token_id);
// The account of the member's newest live token that has one.
Result<std::optional<std::string>> user_of_member(pool::PooledConn& conn,
                                                  std::string_view member_id);
}  // namespace tamrisk::agent
