// Writing out the files the program carries: the web interface into the web
// folder and, through write_if_changed, the agent documents. A file is
// written only when it is missing or its bytes differ, so an ordinary start
// rewrites nothing and keeps modification times; files the table does not
// name are left alone.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "appconfig/embedded.h"
#include "desktop/startup_env.h"

namespace tamrisk::main {

// True when the file now holds the bytes (unchanged or written).
bool write_if_changed(const std::filesystem::path& path, std::string_view bytes);

struct WebFolder {
  std::string path;  // handed to the router unchanged
  bool written_out = false;
};

// TAMRISK_WEB when set (even empty: nothing is written), else `web` in the
// data folder with the table written into it. A file that cannot be written
// is an error text naming it (fatal to start-up).
std::expected<WebFolder, std::string> write_web_assets(const Environment& env, const std::filesystem::path& data_dir,
                                                       std::span<const embedded::File> files);

}  // namespace tamrisk::main
