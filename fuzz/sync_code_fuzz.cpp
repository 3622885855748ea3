// libFuzzer target over the sync code a user pastes to join a group: the
// reader must never crash, whatever the bytes, and must give every refusal a
// message. What it accepts holds a 16-hex group id and a 64-hex key, and a
// code written from it reads back to the same group, key and relay address.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "domain/hex.h"
#include "routes/sync.h"

using namespace tamrisk;

namespace {

const std::optional<std::string> kNoDefault;
const std::optional<std::string> kDefault = std::string("https://relay.example.org/tamrisk");

bool is_hex_of(const std::string& text, size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (domain::hex_value(c) < 0) return false;
  return true;
}

bool same(const routes::SyncCode& a, const routes::SyncCode& b) {
  return a.group_id == b.group_id && a.group_key == b.group_key && a.relay_url == b.relay_url;
}

void check(std::string_view text, const std::optional<std::string>& default_relay) {
  auto parsed = routes::parse_sync_code(text, default_relay);
  if (!parsed) {
    if (parsed.error().empty()) std::abort();
    return;
  }
  if (!is_hex_of(parsed->group_id, 16) || !is_hex_of(parsed->group_key, 64)) std::abort();
  // A written code names its relay, so it reads back the same without a default.
  const std::string written = routes::write_sync_code(*parsed);
  auto again = routes::parse_sync_code(written, kNoDefault);
  if (!again || !same(*again, *parsed)) std::abort();
  if (routes::write_sync_code(*again) != written) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check(text, kNoDefault);
  check(text, kDefault);
  // The same bytes behind a valid marker, id and key reach the relay piece.
  const std::string framed = "TK1.0123456789abcdef." + std::string(64, 'a') + "." + std::string(text);
  check(framed, kNoDefault);
  return 0;
}
