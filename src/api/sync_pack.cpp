#include "api/sync_pack.h"

namespace tamrisk::sync_pack {

std::expected<api::SyncPack, json::ReadError> read(std::string_view bytes) {
  return json::decode<api::SyncPack>(bytes);
}

void append_text(std::string& out, const api::SyncPack& pack,
                 std::optional<std::string_view> device_id, int64_t exported_at) {
  out += "{\"deleted\":";
  json::append_value_text(out, pack.deleted);
  if (device_id) {
    out += ",\"deviceId\":";
    json::write_string(out, *device_id);
  }
  out += ",\"exportedAt\":";
  json::write_int(out, exported_at);
  out += ",\"format\":\"tamrisk-sync\",\"members\":";
  json::append_value_text(out, pack.members);
  out += ",\"tasks\":";
  json::append_value_text(out, pack.tasks);
  out += ",\"version\":1}";
}

}  // namespace tamrisk::sync_pack
