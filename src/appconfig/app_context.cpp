/*
 * Puts together what the desktop shell needs at its start: configuration, window icon, package
 * details and the permission authority. generate_context() goes through them in turn and returns
 * an error text at the first step that fails, except for the icon, whose failure is only logged.
 * The updater's settings travel inside the configuration as JSON, and updater_settings() turns
 * them into plain fields.
 */
#include "appconfig/app_context.h"

#include <spdlog/spdlog.h>

namespace tamrisk::appconfig {
namespace {

// The public half of the update signing key: Base64 of the two-line minisign
// public-key file.
constexpr const char* update_public_key =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXk6IDkzNkRDQzk4RjJFREM0NjUKUldSbHhPM3ltTXh0azE3VEVmdEo2bWlKVHVs"
    "aisrSTRNSFlqd1ZJcDJabmZKSkpiMXI4bUxvOXoK";

json::Value updater_section() {
  json::Value section = json::Value::object();
  section["endpoints"] = json::Array{json::Value(update_endpoint)};
  section["pubkey"] = update_public_key;
  json::Value windows = json::Value::object();
  windows["installMode"] = "passive";
  section["windows"] = std::move(windows);
  return section;
}

}  // namespace

// Needs the section in the shape updater_section() gives it: every key read here has to be present
// and of the type asked for. A key renamed in one of the two functions must be renamed in the
// other.
UpdaterSettings AppContext::updater_settings() const {
  UpdaterSettings settings;
  const json::Value& section = config.plugins.at("updater");
  for (const auto& endpoint : section.find("endpoints")->as_array()) settings.endpoints.push_back(endpoint.as_string());
  settings.pubkey = section.find("pubkey")->as_string();
  settings.install_mode = section.find("windows")->find("installMode")->as_string();
  return settings;
}

}  // namespace tamrisk::appconfig

namespace tamrisk::main {

std::expected<appconfig::AppContext, std::string> generate_context(std::span<const embedded::File> assets,
                                                                   const appconfig::IconLoader& load_icon) {
  using namespace appconfig;
  AppConfig config{
      .product_name = product_name,
      .version = product_version,
      .identifier = application_identifier,
      .frontend_dist = "../../web/dist",
      .bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico"},
      .plugins = {{"updater", updater_section()}},
  };

  std::optional<RgbaImage> icon;
  // An empty loader leaves icon as none, without a warning.
  if (load_icon) {
    auto loaded = load_icon();
    if (loaded) {
      icon = std::move(*loaded);
    } else {
      spdlog::warn("failed to load the default window icon from the application icon resource: {}", loaded.error());
    }
  }

  auto version = parse_semver(config.version);
  if (!version) return std::unexpected("bad product version: " + version.error());
  PackageInfo package{
      .name = config.product_name,
      .version = *version,
      .authors = "",
      .description = "Tamrisk 桌面壳：本地服务 + 系统托盘 + 系统通知",
      .crate_name = "tamrisk-desktop",
  };

  // The order matters: the table is resolved against the catalogue while this function still holds
  // it, then both are moved into the Authority, so neither may be used after that.
  auto catalogue = PermissionCatalogue::builtin();
  if (!catalogue) return std::unexpected(catalogue.error());
  auto table = resolve_capability(*catalogue, main_window_capability());
  if (!table) return std::unexpected(table.error());
  auto authority = Authority::build(std::move(*catalogue), std::move(*table));
  if (!authority) return std::unexpected(authority.error());

  // config is moved only here, since the version and package steps above still read from it.
  return AppContext{std::move(config), assets, std::move(icon), std::move(package), std::move(*authority)};
}

}  // namespace tamrisk::main
