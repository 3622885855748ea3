// Where the meeting service's app credentials and meeting owner come from,
// by the rules of services/credentials.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/credentials.h"
#include "store/store_error.h"

namespace tamrisk::feishu {
// The app id and secret: both variables, both stored secrets, or the key file.
store::Result<std::pair<std::string, std::string>> app_credentials(
    const credentials::Sources& sources = {});
// The owner of reserved meetings and its kind ("open_id", "union_id" or
// "user_id"); the build's default owner when no source gives one.
std::pair<std::string, std::string> owner_id(const credentials::Sources& sources = {});
std::string owner_id_kind(std::string_view id);
// The value labelled by one of the labels in the Feishu key file.
std::optional<std::string> read_key_file(const std::vector<std::string>& labels,
                                         const credentials::Sources& sources = {});
// Whole seconds since the Unix epoch; 0 before 1970.
int64_t now_secs();
}  // namespace tamrisk::feishu
