// Where each outside service's key, host and id comes from: the sources
// every look-up reads and the key files. The look-ups themselves sit beside
// their services (mail_keys.h, qweather_keys.h, amap_keys.h, feishu_keys.h).
// Every look-up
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
#include <expected>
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


namespace detail {

struct KeyFile {
  std::filesystem::path path;
  std::string shown;  // the path as messages write it
  std::vector<std::string> lines;
};

// The file's lines, or its read failure (the OS reason) as the cause.
std::expected<KeyFile, store::StoreError> read_key_file(const std::filesystem::path& path);

bool contains(std::string_view line, std::string_view label);

}  // namespace detail

inline constexpr std::string_view kResendKeyFile = "resend.txt";
inline constexpr std::string_view kQweatherKeyFile = "qweather.txt";
inline constexpr std::string_view kAmapKeyFile = "amap.txt";
inline constexpr std::string_view kFeishuKeyFiles[] = {"feishu.txt", "feishu-app.txt"};

}  // namespace tamrisk::credentials




