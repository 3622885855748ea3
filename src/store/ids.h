// Identifiers and random tokens as the store code names them; both come from
// the domain unit (domain/ids.h, domain/tokens.h) and are safe on any thread.
#pragma once

#include <string>

namespace tamrisk::store {

// A new time-ordered row id (36-character UUIDv7 text).
std::string new_id();

// 32 bytes of system randomness as 64 lower-case hex digits.
std::string random_hex_token();

}  // namespace tamrisk::store
