// Where the mail service's key comes from, by the rules of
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

namespace tamrisk::mail {
// The bearer key of the mail request: the proxy token when the proxy is on,
// else TAMRISK_RESEND_KEY, "resend.key", the key file; nothing means no mail.
std::optional<std::string> api_key(const credentials::Sources& sources = {});
}  // namespace tamrisk::mail
