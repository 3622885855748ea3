// libFuzzer target over the JSON reader: any input must be either read or
// refused with a message, never crash, hang or overflow the stack; what is
// read must survive a round trip through the writer unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "api/sync_pack.h"
#include "api/task_bodies.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"

using namespace tamrisk;

namespace {

template <class T>
void round_trip_record(std::string_view text) {
  auto first = json::decode<T>(text);
  if (!first) {
    if (first.error().message.empty()) std::abort();
    return;
  }
  auto again = json::decode<T>(json::encode_text(*first));
  if (!again || !(*again == *first)) std::abort();
  auto from_value = json::decode<T>(json::to_text(json::to_value(*first)));
  if (!from_value || !(*from_value == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto value = json::parse(text);
  if (value) {
    const std::string written = json::to_text(*value);
    auto again = json::parse(written);
    if (!again || !(*again == *value)) std::abort();
    if (json::to_text(*again) != written) std::abort();
  } else if (value.error().message.empty()) {
    std::abort();
  }
  round_trip_record<api::SyncPack>(text);
  round_trip_record<api::NewTask>(text);
  round_trip_record<domain::TaskPatch>(text);
  return 0;
}
