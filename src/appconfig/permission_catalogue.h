// The permission catalogue: for every plugin the desktop framework runs with,
// its permissions (allow-<command> and deny-<command> for each command) and
// its default set. Built once from the data file carried in the program; read
// only afterwards, so any thread may use a built catalogue.
//
// Plugin keys are "core", "core:<built-in plugin>" and the bare names of the
// added plugins; a permission reference is "<plugin key>:<identifier>".
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::appconfig {

struct Permission {
  std::string identifier;
  std::vector<std::string> allow;
  std::vector<std::string> deny;
};

struct PermissionSet {
  std::string identifier;  // always "default"
  std::string description;
  std::vector<std::string> members;  // permission identifiers, or references in "core"
};

struct Manifest {
  PermissionSet default_set;
  std::map<std::string, Permission> permissions;  // by identifier
};

// The commands a reference comes to, each with the plugin that holds it.
struct ResolvedCommand {
  std::string plugin_key;
  std::string command;
  bool operator==(const ResolvedCommand&) const = default;
};

struct Resolved {
  std::vector<ResolvedCommand> allowed;
  std::vector<ResolvedCommand> denied;
};

class PermissionCatalogue {
 public:
  // Parses the catalogue's data file; an error names the faulty line.
  static std::expected<PermissionCatalogue, std::string> parse(std::string_view text);
  // The catalogue the program carries.
  static std::expected<PermissionCatalogue, std::string> builtin();

  const std::map<std::string, Manifest>& manifests() const { return manifests_; }
  const Manifest* manifest(std::string_view plugin_key) const;

  // Resolves "<plugin key>:<identifier>"; a set stands for all its members, a
  // member of "core"'s set for the default set it names.
  std::expected<Resolved, std::string> resolve(std::string_view reference) const;

 private:
  std::expected<void, std::string> resolve_into(std::string_view reference, Resolved& out,
                                                int depth) const;
  std::map<std::string, Manifest> manifests_;
};

// "allow-register-listener" for "register_listener".
std::string allow_identifier(std::string_view command);
std::string deny_identifier(std::string_view command);

}  // namespace tamrisk::appconfig
