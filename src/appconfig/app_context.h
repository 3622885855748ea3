// AppContext: the one record the desktop framework is started with — the
// application's identity and version, the updater's settings, the embedded
// front-end files, the default window icon, the package information and the
// authority over the main window's command calls. Built once at start-up by
// main::generate_context from values fixed at build time and never changed
// afterwards; it declares no window (the shell creates the window in code).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "appconfig/authority.h"
#include "appconfig/embedded.h"
#include "appconfig/updater.h"
#include "json/value.h"

namespace tamrisk::appconfig {

inline constexpr const char* product_name = "Tamrisk";
inline constexpr const char* product_version = "0.1.0";
inline constexpr const char* application_identifier = "com.orvyn.tamrisk";
inline constexpr const char* update_endpoint = "https://updates.orvyn.com/tamrisk/latest.json";
inline constexpr const char* main_window_label = "main";

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;
  std::vector<std::string> bundle_icons;
  // Plugin name to its settings; the only entry is "updater".
  std::map<std::string, json::Value> plugins;
};

struct RgbaImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

struct PackageInfo {
  std::string name;
  Semver version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct AppContext {
  AppConfig config;
  std::span<const embedded::File> assets;
  std::optional<RgbaImage> default_window_icon;
  PackageInfo package_info;
  Authority authority;

  UpdaterSettings updater_settings() const;
};

// Loads the program's icon image, or an error text; the desktop shell
// supplies it (there are no icon resources on Linux).
using IconLoader = std::function<std::expected<RgbaImage, std::string>()>;

}  // namespace tamrisk::appconfig

namespace tamrisk::main {

// Builds the context; an error (a pattern or the catalogue not compiling)
// is fatal to start-up. A failing icon loader only logs a warning.
std::expected<appconfig::AppContext, std::string> generate_context(std::span<const embedded::File> assets,
                                                                   const appconfig::IconLoader& load_icon = {});

}  // namespace tamrisk::main
