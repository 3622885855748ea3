/*
 * Finds the Feishu app id and secret, and the id of the meeting owner together with its kind.
 * app_credentials and owner_id each walk through the environment, the stored secrets and a key
 * file, stopping at the first source that serves. Key files are understood in two layouts, a label
 * with its value on the next line or "name=value", and the second is tried when the first yields
 * no result.
 */
#include "services/feishu_keys.h"

#include <cctype>
#include <filesystem>
#include <system_error>

#include "domain/ascii.h"
#include "domain/clock.h"
#include "domain/validate_text.h"
#include "platform/credentials_folder.h"
#include "platform/fs.h"

#ifndef TAMRISK_DEFAULT_FEISHU_OWNER_ID
#define TAMRISK_DEFAULT_FEISHU_OWNER_ID ""
#endif

namespace tamrisk::feishu {

using credentials::detail::contains;

namespace {

// The order counts: app_credentials takes the first of these that exists, while read_key_file
// looks only at the front one.
std::vector<std::filesystem::path> default_key_files(const credentials::Sources& sources) {
  std::vector<std::filesystem::path> paths;
  for (std::string_view name : credentials::kFeishuKeyFiles)
    paths.push_back(platform::credentials_folder(sources.env) / std::string(name));
  return paths;
}

}  // namespace

store::Result<std::pair<std::string, std::string>> app_credentials(
    const credentials::Sources& sources) {
  auto env_id = sources.setting("TAMRISK_FEISHU_APP_ID");
  auto env_secret = sources.setting("TAMRISK_FEISHU_APP_SECRET");
  // Id and secret are accepted only as a pair from one source. An id in the environment without
  // its secret is ignored here, rather than combined with a stored secret that may belong to
  // another app.
  if (env_id && env_secret) return std::pair{*env_id, *env_secret};
  auto stored_id = sources.secret("feishu.app_id");
  auto stored_secret = sources.secret("feishu.app_secret");
  if (stored_id && stored_secret) return std::pair{*stored_id, *stored_secret};

  std::vector<std::filesystem::path> candidates;
  // A named file replaces the default list entirely, so if it does not exist the look-up fails
  // instead of trying the defaults.
  if (auto named = sources.env("TAMRISK_FEISHU_KEY_FILE"))
    candidates.emplace_back(*named);
  else
    candidates = default_key_files(sources);
  std::optional<std::filesystem::path> chosen;
  for (const auto& candidate : candidates) {
    std::error_code ec;
    // The error_code overloads do not throw: a path that cannot be examined counts as absent and
    // the next candidate is tried. The first hit is final, even if its content later proves
    // unusable.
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
    const std::string folded = domain::ascii_lowered(lines[i]);
    std::optional<std::string> next;
    if (i + 1 < lines.size()) next = lines[i + 1];
    // A line with both "app id" and "secret" counts as a secret label, hence the exclusion. A
    // label on the last line has no value and sets its field to nothing.
    if (contains(folded, "app id") && !contains(folded, "secret"))
      app_id = next;
    else if (contains(folded, "secret"))
      app_secret = next;
  }
  // Handles "name=value" files. For "app_secret=b" then "app_id=a", the pass above took "app_id=a"
  // as the secret and found no id; this pass overwrites both, giving "a" and "b". The offsets 7
  // and 11 are the lengths of the two prefixes.
  if (!app_id || !app_secret) {
    auto rest = [](std::string_view line, size_t prefix) {
      return std::string(domain::trim_white_space(line.substr(prefix)));
    };
    for (const std::string& line : lines) {
      if (line.starts_with("app_id=")) app_id = rest(line, 7);
      else if (line.starts_with("app_secret=")) app_secret = rest(line, 11);
    }
  }
  // Key file lines are never empty, so an empty value can only come from a "name=" line with
  // nothing after it.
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
  // The kind is worked out before id is moved into the answer; "ou_1" gives "open_id", and an id
  // with neither known prefix gives "user_id".
  std::string kind = owner_id_kind(id);
  return {std::move(id), std::move(kind)};
}

// Labels must be given in lower case, because they are compared with lowered lines. An unreadable
// file gives nothing rather than an error, which lets owner_id go on to the build's default.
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
    const std::string folded = domain::ascii_lowered(lines[i]);
    for (const std::string& label : labels) {
      if (!contains(folded, label)) continue;
      // Leaves only the label loop: the scan goes on with the next line, and a label on the last
      // line gets its chance in the "label=value" pass below.
      if (contains(folded, "secret") || i + 1 == lines.size()) break;
      return lines[i + 1];
    }
  }
  for (const std::string& line : lines) {
    const std::string folded = domain::ascii_lowered(line);
    for (const std::string& label : labels) {
      if (!folded.starts_with(label + "=")) continue;
      // The value is cut from the original line, not the lowered one, so "Owner_ID=ou_Ab" keeps
      // its capitals and gives "ou_Ab".
      std::string value(domain::trim_white_space(std::string_view(line).substr(line.find('=') + 1)));
      if (!value.empty()) return value;
    }
  }
  return std::nullopt;
}

int64_t now_secs() { return domain::Clock::system().now_ms() / 1000; }

}  // namespace tamrisk::feishu
