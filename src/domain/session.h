// SessionLookup: what a presented session token resolves to, for callers that
// must tell an expired session from an unknown one (the request guard reads on
// a read connection and removes an expired row on the write connection).
//
// `token_hash` is the stored form of the presented token (SHA-256 hex), set for
// every state so the caller can delete by it without hashing again; it is not
// a secret of its own (the plain token is).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "domain/account.h"

namespace tamrisk::domain {

enum class SessionState { none, valid, expired };

struct SessionLookup {
  SessionState state = SessionState::none;
  std::optional<User> user;  // set only when state is valid
  std::string token_hash;
  int64_t expires_at = 0;    // set when there is a session, valid or expired
};

}  // namespace tamrisk::domain
