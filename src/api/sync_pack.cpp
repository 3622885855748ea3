#include "api/sync_pack.h"

namespace tamrisk::sync_pack {

std::expected<api::SyncPack, json::ReadError> read(std::string_view bytes) {
  return json::decode<api::SyncPack>(bytes);
}

}  // namespace tamrisk::sync_pack
