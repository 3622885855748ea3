/*
 * Finds the settings file and reads the listen address, the accepted host names and the join
 * address from it. Each reader opens and parses the file afresh, so they share no state and can be
 * called in any order with the path from desktop_json_path. For the listen address and the listed
 * host names an environment variable takes precedence, and the file is then not read. A missing
 * key or one of the wrong type counts as not set. Only the join reader reports a file that does
 * not parse.
 */
#include "desktop/settings.h"

#include <unistd.h>

#include <climits>

#include <fmt/ranges.h>

#include "desktop/data_folder.h"
#include "domain/ascii.h"
#include "json/reader.h"
#include "platform/fs.h"

namespace tamrisk::main {
namespace {

bool regular_file(const fs::path& path) {
  // The error_code overload turns a missing or unreachable path into false instead of an
  // exception.
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Files saved by some editors start with one or more byte-order marks.
std::string_view without_boms(std::string_view text) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

// Unicode white space at both ends, the ideographic space included.
std::string trim(std::string_view text) {
  // Each entry is a whole UTF-8 sequence, so trimming valid text never cuts a character in half.
  static const std::string_view spaces[] = {" ",      "\t",     "\n",     "\r",     "\v",     "\f",
                                            "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81",
                                            "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85",
                                            "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
                                            "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF",
                                            "\xE2\x81\x9F", "\xE3\x80\x80"};
  // One pass is not enough for mixed blanks: with "\t x" the first pass tries the space before the
  // tab and removes only the tab, the second removes the space, and the third changes nothing and
  // ends the loop.
  bool changed = true;
  while (changed && !text.empty()) {
    changed = false;
    for (auto space : spaces) {
      if (text.starts_with(space)) {
        text.remove_prefix(space.size());
        changed = true;
      }
      if (text.ends_with(space)) {
        text.remove_suffix(space.size());
        changed = true;
      }
    }
  }
  return std::string(text);
}

// One listed name as the Host check compares it: no blanks, no port, no
// final ".", lower case.
void add_listed(std::vector<std::string>& names, std::string_view entry) {
  // "Box.Lan.:8787" loses its port, then its final dot, and is stored as "box.lan".
  std::string name = trim(entry);
  // A bracketed IPv6 literal has colons of its own, so it is cut after the "]" instead:
  // "[::1]:8787" becomes "[::1]".
  if (!name.starts_with('[')) {
    if (size_t colon = name.rfind(':'); colon != std::string::npos) name.erase(colon);
  } else if (size_t close = name.find(']'); close != std::string::npos) {
    name.erase(close + 1);
  }
  while (name.ends_with('.')) name.pop_back();
  // Entries with nothing left, such as the middle one of "a,,b", are dropped here, so callers need
  // not filter.
  if (!name.empty()) names.push_back(domain::ascii_lowered(name));
}

void add_comma_separated(std::vector<std::string>& names, std::string_view text) {
  size_t start = 0;
  // The bound includes text.size() so that the piece after the last comma is handled too. For
  // "a,b" the pieces start at 0 and 2, then start becomes 4 and the loop ends.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    add_listed(names, text.substr(start, comma - start));
    start = comma + 1;
  }
}

}  // namespace

std::optional<fs::path> desktop_json_path(const std::optional<fs::path>& executable_dir, const Environment& env) {
  if (executable_dir) {
    auto beside = *executable_dir / "desktop.json";
    if (regular_file(beside)) return beside;
  }
  auto per_user = user_config_dir(env) / "desktop.json";
  if (regular_file(per_user)) return per_user;
  return std::nullopt;
}

std::string listen_addr(const Environment& env, const std::optional<fs::path>& settings_file, spdlog::logger& log) {
  // A variable that is set but empty still wins, whereas an empty "listen" in the file falls
  // through to the default.
  if (auto value = env.get("TAMRISK_LISTEN")) return *value;
  if (settings_file) {
    if (auto text = platform::fs::read_file(*settings_file)) {
      auto doc = json::parse(without_boms(*text));
      if (doc && doc->is_object()) {
        const json::Value* listen = doc->find("listen");
        if (listen && listen->is_string()) {
          auto value = trim(listen->as_string());
          if (!value.empty()) {
            log.info("desktop.json 指定监听地址：{}", value);
            return value;
          }
        }
      }
    }
  }
  return default_listen_address;
}

std::vector<std::string> allowed_host_names(const Environment& env, const std::optional<fs::path>& settings_file,
                                            spdlog::logger& log) {
  std::vector<std::string> names;
  char host[HOST_NAME_MAX + 1] = {};
  // The buffer is zeroed and its last byte held back, so the name stays terminated even if
  // gethostname truncates it.
  if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
    const std::string full = domain::ascii_lowered(host);
    // "Box.lan" gives "box.lan", "box" and "box.local". Without a dot, find returns npos and the
    // label is the full name, which is then listed twice.
    const std::string label = full.substr(0, full.find('.'));
    names = {full, label, label + ".local"};
  }
  if (auto value = env.get("TAMRISK_ALLOWED_HOSTS")) {
    add_comma_separated(names, *value);
    return names;
  }
  if (!settings_file) return names;
  auto text = platform::fs::read_file(*settings_file);
  if (!text) return names;
  auto doc = json::parse(without_boms(*text));
  if (!doc || !doc->is_object()) return names;
  const json::Value* listed = doc->find("allowedHosts");
  if (!listed) return names;
  // The machine's own names are already in the list; this mark lets the log show only those the
  // file added.
  const size_t before = names.size();
  if (listed->is_string()) add_comma_separated(names, listed->as_string());
  if (listed->is_array())
    for (const json::Value& entry : listed->as_array())
      if (entry.is_string()) add_listed(names, entry.as_string());
  if (names.size() > before) log.info("desktop.json 允许的主机名：{}", fmt::join(names.begin() + before, names.end(), ", "));
  return names;
}

std::optional<std::string> read_join_url(const std::optional<fs::path>& settings_file, std::ostream& errors) {
  if (!settings_file) return std::nullopt;
  auto text = platform::fs::read_file(*settings_file);
  if (!text) return std::nullopt;
  auto doc = json::parse(without_boms(*text));
  if (!doc) {
    errors << settings_file->string() << " 解析失败，按「我是主人」启动：" << doc.error().positioned() << "\n";
    return std::nullopt;
  }
  if (!doc->is_object()) return std::nullopt;
  const json::Value* join = doc->find("join");
  if (!join || !join->is_string()) return std::nullopt;
  auto value = trim(join->as_string());
  if (value.empty()) return std::nullopt;
  if (value.starts_with("http://") || value.starts_with("https://")) {
    while (value.ends_with('/')) value.pop_back();
    return value;
  }
  errors << "desktop.json 里的 join 不是 http/https，忽略：" << value << "\n";
  return std::nullopt;
}

}  // namespace tamrisk::main
