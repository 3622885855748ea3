#include "services/credentials.h"

#include <cctype>
#include <chrono>
#include <system_error>

#include "domain/clock.h"
#include "domain/validate_text.h"
#include "platform/credentials_folder.h"
#include "platform/fs.h"
#include "services/api_proxy.h"

#ifndef TAMRISK_DEFAULT_AMAP_JS_KEY
#define TAMRISK_DEFAULT_AMAP_JS_KEY ""
#endif
#ifndef TAMRISK_DEFAULT_AMAP_JS_SECRET
#define TAMRISK_DEFAULT_AMAP_JS_SECRET ""
#endif
#ifndef TAMRISK_DEFAULT_FEISHU_OWNER_ID
#define TAMRISK_DEFAULT_FEISHU_OWNER_ID ""
#endif

namespace tamrisk::credentials {

// Equal when ASCII letters are folded; other bytes compare exactly.
bool ascii_equal_fold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::optional<std::string> Sources::setting(std::string_view name) const {
  std::optional<std::string> value = env(name);
  if (!value || domain::is_blank(*value)) return std::nullopt;
  return std::string(domain::trim_white_space(*value));
}

std::optional<std::string> Sources::secret(std::string_view name) const {
  if (!secrets) return std::nullopt;
  return keys::get(name, *secrets);
}

Sources of_store(const pool::Store& store) {
  Sources sources;
  sources.secrets = store.secrets.get();
  return sources;
}

std::vector<std::string> key_file_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = domain::trim_white_space(line);
    if (!line.empty()) lines.emplace_back(line);
    start = end + 1;
  }
  return lines;
}

std::filesystem::path key_file_path(const Sources& sources, std::string_view variable,
                                    std::string_view default_name) {
  if (auto value = sources.env(variable)) return std::filesystem::path(*value);
  return platform::credentials_folder(sources.env) / std::string(default_name);
}

namespace detail {

struct KeyFile {
  std::filesystem::path path;
  std::string shown;  // the path as messages write it
  std::vector<std::string> lines;
};

// The file's lines, or its read failure (the OS reason) as the cause.
std::expected<KeyFile, store::StoreError> read_key_file(const std::filesystem::path& path) {
  auto text = platform::fs::read_file(path);
  KeyFile file{path, platform::fs::display(path), {}};
  if (!text) return std::unexpected(store::StoreError::io(text.error().message()));
  file.lines = key_file_lines(platform::fs::lossy_utf8(*text));
  return file;
}

bool contains(std::string_view line, std::string_view label) {
  return line.find(label) != std::string_view::npos;
}

}  // namespace detail

}  // namespace tamrisk::credentials

namespace tamrisk::mail {

std::optional<std::string> api_key(const credentials::Sources& sources) {
  if (api_proxy::enabled(sources.env)) return api_proxy::token(sources.env);
  if (auto key = sources.setting("TAMRISK_RESEND_KEY")) return key;
  if (auto key = sources.secret("resend.key")) return key;
  auto file = credentials::detail::read_key_file(
      credentials::key_file_path(sources, "TAMRISK_RESEND_KEY_FILE", credentials::kResendKeyFile));
  if (!file) return std::nullopt;
  for (const std::string& line : file->lines)
    if (line.starts_with("re_")) return line;
  for (const std::string& line : file->lines)
    if (!credentials::detail::contains(line, ":") && !credentials::detail::contains(line, "："))
      return line;
  return std::nullopt;
}

}  // namespace tamrisk::mail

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
  for (size_t i = 0; i + 1 < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line == "APIKEY" || credentials::ascii_equal_fold(line, "api key")) return lines[i + 1];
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

namespace tamrisk::amap {

using credentials::detail::contains;
using credentials::detail::read_key_file;

namespace {

std::filesystem::path key_file(const credentials::Sources& sources) {
  return credentials::key_file_path(sources, "TAMRISK_AMAP_KEY_FILE", credentials::kAmapKeyFile);
}

}  // namespace

store::Result<std::string> web_key(const credentials::Sources& sources) {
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
  if (key && code) return std::pair{*key, *code};
  auto file = read_key_file(key_file(sources));
  if (!file)
    return std::pair{std::string(TAMRISK_DEFAULT_AMAP_JS_KEY), std::string(TAMRISK_DEFAULT_AMAP_JS_SECRET)};
  const auto& lines = file->lines;
  std::optional<std::string> found_key, found_code;
  size_t i = 0;
  while (i < lines.size() && lines[i] != "Key 名称") ++i;
  for (++i; i < lines.size(); ++i) {
    const bool has_next = i + 1 < lines.size();
    if (has_next && credentials::ascii_equal_fold(lines[i], "key")) {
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

namespace tamrisk::feishu {

using credentials::detail::contains;

namespace {

std::vector<std::filesystem::path> default_key_files(const credentials::Sources& sources) {
  std::vector<std::filesystem::path> paths;
  for (std::string_view name : credentials::kFeishuKeyFiles)
    paths.push_back(platform::credentials_folder(sources.env) / std::string(name));
  return paths;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

store::Result<std::pair<std::string, std::string>> app_credentials(
    const credentials::Sources& sources) {
  auto env_id = sources.setting("TAMRISK_FEISHU_APP_ID");
  auto env_secret = sources.setting("TAMRISK_FEISHU_APP_SECRET");
  if (env_id && env_secret) return std::pair{*env_id, *env_secret};
  auto stored_id = sources.secret("feishu.app_id");
  auto stored_secret = sources.secret("feishu.app_secret");
  if (stored_id && stored_secret) return std::pair{*stored_id, *stored_secret};

  std::vector<std::filesystem::path> candidates;
  if (auto named = sources.env("TAMRISK_FEISHU_KEY_FILE"))
    candidates.emplace_back(*named);
  else
    candidates = default_key_files(sources);
  std::optional<std::filesystem::path> chosen;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(candidate, ec) && !std::filesystem::is_directory(candidate, ec)) {
      chosen = candidate;
      break;
    }
  }
  if (!chosen) {
    std::string tried;
    for (const auto& candidate : candidates) {
      if (!tried.empty()) tried += " / ";
      tried += platform::fs::display(candidate);
    }
    return std::unexpected(store::StoreError::message(
        "找不到飞书密钥文件（找了：" + tried + "）。可以设 TAMRISK_FEISHU_APP_ID / _APP_SECRET 覆盖"));
  }
  auto file = credentials::detail::read_key_file(*chosen);
  if (!file)
    return std::unexpected(
        std::move(file.error()).context("读飞书密钥文件失败：" + platform::fs::display(*chosen)));
  const auto& lines = file->lines;
  std::optional<std::string> app_id, app_secret;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string folded = lower(lines[i]);
    std::optional<std::string> next;
    if (i + 1 < lines.size()) next = lines[i + 1];
    if (contains(folded, "app id") && !contains(folded, "secret"))
      app_id = next;
    else if (contains(folded, "secret"))
      app_secret = next;
  }
  if (!app_id || !app_secret) {
    auto rest = [](std::string_view line, size_t prefix) {
      return std::string(domain::trim_white_space(line.substr(prefix)));
    };
    for (const std::string& line : lines) {
      if (line.starts_with("app_id=")) app_id = rest(line, 7);
      else if (line.starts_with("app_secret=")) app_secret = rest(line, 11);
    }
  }
  if (app_id && app_secret && !app_id->empty() && !app_secret->empty())
    return std::pair{*app_id, *app_secret};
  return std::unexpected(
      store::StoreError::message("密钥文件 " + file->shown + " 里没解析出 app_id / app_secret"));
}

std::string owner_id_kind(std::string_view id) {
  if (id.starts_with("ou_")) return "open_id";
  if (id.starts_with("on_")) return "union_id";
  return "user_id";
}

std::pair<std::string, std::string> owner_id(const credentials::Sources& sources) {
  std::string id;
  if (auto value = sources.env("TAMRISK_FEISHU_OWNER_ID"); value && !domain::is_blank(*value))
    id = *value;
  else if (auto stored = sources.secret("feishu.owner_id"))
    id = *stored;
  else if (auto from_file = read_key_file({"owner id", "owner_id", "open_id"}, sources))
    id = *from_file;
  else
    id = TAMRISK_DEFAULT_FEISHU_OWNER_ID;
  std::string kind = owner_id_kind(id);
  return {std::move(id), std::move(kind)};
}

std::optional<std::string> read_key_file(const std::vector<std::string>& labels,
                                         const credentials::Sources& sources) {
  std::filesystem::path path;
  if (auto named = sources.env("TAMRISK_FEISHU_KEY_FILE"))
    path = *named;
  else
    path = default_key_files(sources).front();
  auto file = credentials::detail::read_key_file(path);
  if (!file) return std::nullopt;
  const auto& lines = file->lines;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string folded = lower(lines[i]);
    for (const std::string& label : labels) {
      if (!contains(folded, label)) continue;
      if (contains(folded, "secret") || i + 1 == lines.size()) break;
      return lines[i + 1];
    }
  }
  for (const std::string& line : lines) {
    const std::string folded = lower(line);
    for (const std::string& label : labels) {
      if (!folded.starts_with(label + "=")) continue;
      std::string value(domain::trim_white_space(std::string_view(line).substr(line.find('=') + 1)));
      if (!value.empty()) return value;
    }
  }
  return std::nullopt;
}

// The process's one wall clock, so a clock set for the whole process (tests
// do) moves the token cache with every other reading of "now".
int64_t now_secs() { return domain::now_ms() / 1000; }

}  // namespace tamrisk::feishu
