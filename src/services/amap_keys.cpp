/*
 * Finds the map service's two kinds of key and percent-encodes text for queries. web_key and
 * js_config each try a chain of sources, stop at the first that yields, and share one labelled key
 * file, where a label's value can stand on the line after it. They part ways when that file cannot
 * be read: web_key fails, while js_config returns the pair compiled in.
 */
#include "services/amap_keys.h"

#include <cctype>
#include <filesystem>

#include "domain/ascii.h"
#include "domain/validate_text.h"
#include "platform/fs.h"
#include "services/api_proxy.h"

#ifndef TAMRISK_DEFAULT_AMAP_JS_KEY
#define TAMRISK_DEFAULT_AMAP_JS_KEY ""
#endif
#ifndef TAMRISK_DEFAULT_AMAP_JS_SECRET
#define TAMRISK_DEFAULT_AMAP_JS_SECRET ""
#endif

namespace tamrisk::amap {

using credentials::detail::contains;
using credentials::detail::read_key_file;

namespace {

std::filesystem::path key_file(const credentials::Sources& sources) {
  return credentials::key_file_path(sources, "TAMRISK_AMAP_KEY_FILE", credentials::kAmapKeyFile);
}

}  // namespace

store::Result<std::string> web_key(const credentials::Sources& sources) {
  // Tested before the stored secret, so with the proxy on a saved "amap.web_key" is used only if
  // one of the two variables is set. Setting one changes which key is returned, not whether the
  // proxy is enabled.
  if (!sources.env("TAMRISK_AMAP_KEY") && !sources.env("TAMRISK_AMAP_KEY_FILE") &&
      api_proxy::enabled(sources.env))
    return std::string("proxy");
  if (auto key = sources.setting("TAMRISK_AMAP_KEY")) return *key;
  if (auto key = sources.secret("amap.web_key")) return *key;
  const auto path = key_file(sources);
  auto file = read_key_file(path);
  if (!file)
    return std::unexpected(
        std::move(file.error()).context("读不到高德 key 文件：" + platform::fs::display(path)));
  const auto& lines = file->lines;
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    if (contains(lines[i], "web服务") || contains(lines[i], "web 服务")) return lines[i + 1];
  for (const std::string& line : lines) {
    for (std::string_view prefix : {std::string_view("web服务="), std::string_view("amap_key=")})
      if (line.starts_with(prefix))
        return std::string(domain::trim_white_space(std::string_view(line).substr(prefix.size())));
  }
  return std::unexpected(store::StoreError::message(
      "高德 key 文件 " + file->shown +
      " 里没找到「web服务，纯key」那一项。注意要用 **Web 服务**的 key，不是 JS API 那个。也可以设 "
      "TAMRISK_AMAP_KEY 覆盖"));
}

store::Result<std::pair<std::string, std::string>> js_config(const credentials::Sources& sources) {
  auto key = sources.secret("amap.js_key");
  auto code = sources.secret("amap.js_secret");
  // A lone secret is ignored, so the pair never mixes a stored half with one from the file.
  if (key && code) return std::pair{*key, *code};
  auto file = read_key_file(key_file(sources));
  if (!file)
    return std::pair{std::string(TAMRISK_DEFAULT_AMAP_JS_KEY), std::string(TAMRISK_DEFAULT_AMAP_JS_SECRET)};
  const auto& lines = file->lines;
  std::optional<std::string> found_key, found_code;
  size_t i = 0;
  while (i < lines.size() && lines[i] != "Key 名称") ++i;
  // Steps past the heading. If there is none, i is already beyond the end, the loop does not run
  // and the error below results.
  for (++i; i < lines.size(); ++i) {
    const bool has_next = i + 1 < lines.size();
    if (has_next && domain::ascii_iequals(lines[i], "key")) {
      if (!found_key) found_key = lines[i + 1];
    } else if (has_next && contains(lines[i], "安全密钥")) {
      if (!found_code) found_code = lines[i + 1];
    }
  }
  if (found_key && found_code) return std::pair{*found_key, *found_code};
  return std::unexpected(store::StoreError::message("高德 key 文件 " + file->shown +
                                                    " 里没解析出 JS API 的 key / 安全密钥"));
}

std::string url_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The bytes must be unsigned: a negative char would make c >> 4 index before kHex. "区" is E5 8C
  // BA and becomes "%E5%8C%BA".
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace tamrisk::amap
