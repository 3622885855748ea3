// Randomness from the operating system's cryptographic source (libsodium's
// randombytes, which reads getrandom). There is no weaker fallback: if the
// source cannot be opened the process aborts rather than hand out guessable
// session tokens or codes. Safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "domain/hex.h"

namespace tamrisk::domain {

void random_bytes(std::span<uint8_t> out);
uint64_t random_u64();

// `byte_count` random bytes as 2 × byte_count lower-case hex digits.
std::string random_hex(size_t byte_count);

// 32 random bytes as 64 hex digits: sessions, invite codes, agent tokens.
std::string random_hex_token();

}  // namespace tamrisk::domain
