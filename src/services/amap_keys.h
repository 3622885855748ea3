// Where the map service's keys come from, by the rules of
// services/credentials.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/credentials.h"
#include "store/store_error.h"

namespace tamrisk::amap {
// "proxy" when the proxy is on and neither TAMRISK_AMAP_KEY nor
// TAMRISK_AMAP_KEY_FILE is set; else the variable, "amap.web_key", the file.
store::Result<std::string> web_key(const credentials::Sources& sources = {});
// The JS API key and its security code: the two stored secrets, else the key
// file's "Key 名称" section; the build's default pair when no file is there.
store::Result<std::pair<std::string, std::string>> js_config(const credentials::Sources& sources = {});
// Every UTF-8 byte but A-Z, a-z, 0-9 and "-._~" as "%XX" (upper-case hex).
std::string url_encode(std::string_view text);
}  // namespace tamrisk::amap
