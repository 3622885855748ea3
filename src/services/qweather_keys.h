// Where the weather service's key and host come from, by the rules of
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

namespace tamrisk::qweather {
// "proxy" when the proxy is on; else TAMRISK_QWEATHER_KEY, "qweather.key",
// the key file's line after "APIKEY" or "api key" (any case).
store::Result<std::string> api_key(const credentials::Sources& sources = {});
// "proxy" when the proxy is on; else a bare host (no scheme, no trailing "/")
// from TAMRISK_QWEATHER_HOST, "qweather.host" or the key file.
store::Result<std::string> api_host(const credentials::Sources& sources = {});
// A host without any leading "https://", then "http://", and trailing "/".
std::string normalize_host(std::string_view host);
}  // namespace tamrisk::qweather
