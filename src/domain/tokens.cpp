/*
 * Fills buffers, integers and hex strings with libsodium randomness; each route goes through
 * random_bytes, which makes sure the library is initialised first.
 */
#include "domain/tokens.h"

#include <sodium.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace tamrisk::domain {
namespace {

void ensure_sodium() {
  static const bool ready = [] {
    // Zero and 1 (already initialised) both pass; the static makes this run once, even with
    // several threads.
    if (sodium_init() < 0) {
      std::fputs("tamrisk: the system random source is unavailable\n", stderr);
      std::abort();
    }
    return true;
  }();
  (void)ready;
}

}  // namespace

void random_bytes(std::span<uint8_t> out) {
  // An empty span may hold a null pointer, which libsodium must never get.
  if (out.empty()) return;
  ensure_sodium();
  randombytes_buf(out.data(), out.size());
}

uint64_t random_u64() {
  uint8_t bytes[8];
  random_bytes(bytes);
  uint64_t value = 0;
  for (uint8_t b : bytes) value = (value << 8) | b;
  return value;
}

std::string random_hex(size_t byte_count) {
  std::vector<uint8_t> bytes(byte_count);
  random_bytes(bytes);
  std::string text = to_hex(bytes);
  // Wipes the raw bytes before the vector frees them; the returned text still holds the value.
  sodium_memzero(bytes.data(), bytes.size());
  return text;
}

std::string random_hex_token() { return random_hex(32); }

}  // namespace tamrisk::domain
