/*
 * Finds the key and the host for weather requests, trying one source after another until one
 * answers. With the API proxy on, both lookups return the placeholder "proxy" at once and touch no
 * file. Otherwise a setting wins over a stored secret, and the credentials file is read only when
 * neither exists. In that file a label stands on one line and its value on the next.
 */
#include "services/qweather_keys.h"

#include <filesystem>

#include "domain/ascii.h"
#include "platform/fs.h"
#include "services/api_proxy.h"

namespace tamrisk::qweather {

using credentials::detail::contains;
using credentials::detail::read_key_file;

namespace {

// The credentials file's lines, or why it could not be read.
store::Result<credentials::detail::KeyFile> read_credentials(const credentials::Sources& sources) {
  const auto path =
      credentials::key_file_path(sources, "TAMRISK_QWEATHER_FILE", credentials::kQweatherKeyFile);
  auto file = read_key_file(path);
  if (!file)
    return std::unexpected(
        std::move(file.error()).context("读不到和风天气凭据文件：" + platform::fs::display(path)));
  return file;
}

}  // namespace

std::string normalize_host(std::string_view host) {
  while (host.starts_with("https://")) host.remove_prefix(8);
  while (host.starts_with("http://")) host.remove_prefix(7);
  while (host.ends_with('/')) host.remove_suffix(1);
  return std::string(host);
}

store::Result<std::string> api_key(const credentials::Sources& sources) {
  if (api_proxy::enabled(sources.env)) return std::string("proxy");
  if (auto key = sources.setting("TAMRISK_QWEATHER_KEY")) return *key;
  if (auto key = sources.secret("qweather.key")) return *key;
  const auto file = TRY(read_credentials(sources));
  const auto& lines = file.lines;
  // Stopping at i + 1 keeps lines[i + 1] in range: a label on the last line has no value, and an
  // empty file skips the loop.
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == "APIKEY" || domain::ascii_iequals(line, "api key")) return lines[i + 1];
  }
  return std::unexpected(store::StoreError::message("和风天气凭据文件 " + file.shown +
                                                    " 里没找到「API key」那一项"));
}

store::Result<std::string> api_host(const credentials::Sources& sources) {
  if (api_proxy::enabled(sources.env)) return std::string("proxy");
  if (auto host = sources.setting("TAMRISK_QWEATHER_HOST")) return normalize_host(*host);
  if (auto host = sources.secret("qweather.host")) return normalize_host(*host);
  const auto file = TRY(read_credentials(sources));
  const auto& lines = file.lines;
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (!contains(line, "API Host") && !contains(line, "api host") && !contains(line, "APIHost"))
      continue;
    std::string host = normalize_host(lines[i + 1]);
    if (!host.empty()) return host;
  }
  return std::unexpected(store::StoreError::message(
      "和风天气凭据文件 " + file.shown +
      " 里没找到「API Host」那一项。新版和风要用**专用 API Host**（形如 abc1234xyz.re.qweatherapi.com"
      "），不能用公用的 devapi.qweather.com。也可以设 TAMRISK_QWEATHER_HOST 覆盖"));
}

}  // namespace tamrisk::qweather
