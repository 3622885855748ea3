// The updater's side of the program: its settings, the update manifest the
// update server publishes ("/latest.json") and the minisign (Ed25519) check
// of a downloaded package against the configured public key.
//
// On Linux the program never installs a package itself: distribution packages
// update it, so install_update always refuses. Everything here is pure (no
// network, no files) and safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::appconfig {

struct Semver {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::string pre_release;
  std::string build;
  bool operator==(const Semver&) const = default;
};

std::expected<Semver, std::string> parse_semver(std::string_view text);
// Orders by precedence: build metadata is ignored, a pre-release sorts
// before its release.
int compare_semver(const Semver& a, const Semver& b);

struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;  // Base64 of a two-line minisign public-key file
  std::string install_mode;
};

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<int64_t> pub_date_ms;
  std::string url;
  std::string signature;  // Base64 of a minisign signature file
};

// The platform key this build looks for under "platforms".
std::string_view updater_target();

// Reads the manifest text; the errors are the updater's refusals.
std::expected<UpdateManifest, std::string> parse_manifest(std::string_view json_text,
                                                         std::string_view target = updater_target());

// An RFC 3339 date-time as ms since the epoch.
std::expected<int64_t, std::string> parse_rfc3339(std::string_view text);

// True when the manifest offers a version above the running one.
std::expected<bool, std::string> is_newer(const UpdateManifest& manifest, std::string_view current_version);

// Checks the package bytes against the manifest's signature and the key.
std::expected<void, std::string> verify_signature(std::string_view package, std::string_view signature_base64,
                                                  std::string_view pubkey_base64);

// Always refuses on Linux, naming why.
std::expected<void, std::string> install_update(const UpdateManifest& manifest);

}  // namespace tamrisk::appconfig
