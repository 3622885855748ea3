/*
 * Supplies the pieces that credential look-ups are built from: single values from the environment
 * or the stored secrets, and the path and cleaned lines of a key file. Absent values come back as
 * nothing, so a look-up can move on to its next source, while an unreadable key file is an error.
 */
#include "services/credentials.h"

#include <cctype>
#include <system_error>

#include "domain/ascii.h"
#include "domain/validate_text.h"
#include "platform/credentials_folder.h"
#include "platform/fs.h"

namespace tamrisk::credentials {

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
  // This is a bare pointer that does not keep the secrets alive, so the Sources must not be used
  // after they are gone.
  sources.secrets = store.secrets.get();
  return sources;
}

std::vector<std::string> key_file_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  // The "<=" lets a last line without "\n" through and still ends: for "a\r\n\nb" (5 bytes) start
  // goes 0, 3, 4, 6, giving "a", an empty line that is dropped, and "b".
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
