// Where each outside service's key, host and id comes from. Every look-up
// tries its sources in a fixed order and takes the first that gives a value:
// the proxy (where the service can go through it), an environment variable
// (taken when set and not blank, then trimmed), the stored secret of the same
// role (used exactly as stored), the user's key file; then nothing, a
// build-time default or a failure, as each look-up says.
//
// Key files are the text the services' consoles show, kept by the user: read
// whole, split into lines, each line trimmed of Unicode white space, empty
// lines dropped; mostly a label line with its value on the next line. Each
// file has a variable naming it and a default path in the credentials folder
// (platform/credentials_folder.h).
//
// Nothing is cached: each call reads the environment, the secrets and the file
// anew, so a change counts from the next request. No look-up touches the
// network; failures carry the path used and, for an unreadable file, its read
// failure as the cause, never a key. Any thread may call these.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"
#include "store/keys.h"
#include "store/pool.h"
#include "store/store_error.h"

namespace tamrisk::credentials {

// What every look-up reads: the environment and the clear secrets.
struct Sources {
  platform::EnvReader env = platform::process_env;
  // Null: no stored secrets, only the environment and the key files.
  const keys::AppSecrets* secrets = nullptr;

  // The variable's trimmed value when it is set and not blank.
  std::optional<std::string> setting(std::string_view name) const;
  std::optional<std::string> secret(std::string_view name) const;
};

// The store's own secrets with the process environment.
Sources of_store(const pool::Store& store);

// The key file's lines: trimmed, empty ones left out; "\r\n" counts as "\n".
std::vector<std::string> key_file_lines(std::string_view text);
// The path a key file is read from: the variable's value unchanged when set,
// else the default file of the credentials folder.
std::filesystem::path key_file_path(const Sources& sources, std::string_view variable,
                                    std::string_view default_name);

inline constexpr std::string_view kResendKeyFile = "resend.txt";
inline constexpr std::string_view kQweatherKeyFile = "qweather.txt";
inline constexpr std::string_view kAmapKeyFile = "amap.txt";
inline constexpr std::string_view kFeishuKeyFiles[] = {"feishu.txt", "feishu-app.txt"};

}  // namespace tamrisk::credentials

namespace tamrisk::mail {
// The bearer key of the mail request: the proxy token when the proxy is on,
// else TAMRISK_RESEND_KEY, "resend.key", the key file; nothing means no mail.
std::optional<std::string> api_key(const credentials::Sources& sources = {});
}  // namespace tamrisk::mail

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
