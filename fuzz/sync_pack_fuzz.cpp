// libFuzzer target over what a peer's relay hands us: the sealed envelope is
// opened under a fixed group key (almost every input is refused, and a
// refusal gives out no clear byte), and the change-pack reader reads the
// bytes as if they had been opened. A pack we seal must open to itself.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/sync_pack.h"
#include "store/pack.h"

using namespace tamrisk;

namespace {

constexpr std::string_view kGroupKey = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  (void)sync::decrypt_pack(kGroupKey, bytes);
  // The key text comes from settings a user may edit: a bad one is refused.
  (void)sync::decrypt_pack(bytes.substr(0, 64), bytes);

  auto pack = sync_pack::read(bytes);
  if (!pack && pack.error().message.empty()) std::abort();

  auto sealed = sync::encrypt_pack(kGroupKey, bytes);
  if (!sealed || sealed->size() != bytes.size() + sync::kPackNonceBytes + sync::kPackTagBytes) std::abort();
  auto opened = sync::decrypt_pack(kGroupKey, *sealed);
  if (!opened || *opened != bytes) std::abort();
  if (!sealed->empty()) {
    std::string tampered = *sealed;
    tampered[tampered.size() / 2] ^= 0x01;
    if (sync::decrypt_pack(kGroupKey, tampered)) std::abort();
  }
  return 0;
}
