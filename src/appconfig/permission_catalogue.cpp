/*
 * Reads the permission catalogue from line-based text and resolves permission references into the
 * commands they allow or deny. Parsing fills one manifest per plugin, creating an allow and a deny
 * permission for each command, and checks the default sets so that later lookups can rely on them.
 * Resolving follows a reference to a single permission or to a default set, where the set of
 * "core" leads on to the default sets of other plugins.
 */
#include "appconfig/permission_catalogue.h"

#include <algorithm>
#include <sstream>

#include "appconfig/embedded.h"

namespace tamrisk::appconfig {
namespace {

// Runs of whitespace count as one separator and a carriage return is whitespace too, so no field
// is empty and CRLF line ends do no harm.
std::vector<std::string> words(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  std::string word;
  while (in >> word) out.push_back(word);
  return out;
}

std::string dashed(std::string_view command) {
  std::string out(command);
  std::replace(out.begin(), out.end(), '_', '-');
  return out;
}

// Splits "core:window:default" into ("core:window", "default"): the
// identifier is what follows the last colon.
std::pair<std::string_view, std::string_view> split_reference(std::string_view reference) {
  auto colon = reference.rfind(':');
  // Without a colon the plugin key is empty. Parsing never stores an empty key, so such a
  // reference ends as an unknown plugin.
  if (colon == std::string_view::npos) return {{}, reference};
  return {reference.substr(0, colon), reference.substr(colon + 1)};
}

}  // namespace

std::string allow_identifier(std::string_view command) { return "allow-" + dashed(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + dashed(command); }

// Works line by line with the current plugin as its state: a "plugin" line opens a manifest, and
// the "commands" and "default" lines after it add to that manifest until the next "plugin" line.
// The first error ends parsing, and no partial catalogue is returned.
std::expected<PermissionCatalogue, std::string> PermissionCatalogue::parse(std::string_view text) {
  PermissionCatalogue catalogue;
  Manifest* current = nullptr;
  std::string current_key;
  int line_number = 0;
  std::istringstream in{std::string(text)};
  std::string line;
  auto fail = [&](const std::string& why) {
    return std::unexpected("permission catalogue line " + std::to_string(line_number) + ": " + why);
  };
  while (std::getline(in, line)) {
    ++line_number;
    auto fields = words(line);
    if (fields.empty() || fields[0].starts_with('#')) continue;
    const std::string& head = fields[0];
    if (head == "plugin") {
      if (fields.size() != 2) return fail("expected one plugin key");
      current_key = fields[1];
      auto [it, inserted] = catalogue.manifests_.try_emplace(current_key);
      if (!inserted) return fail("plugin " + current_key + " listed twice");
      // A std::map never moves its elements, so this pointer stays valid while later plugins are
      // inserted.
      current = &it->second;
      current->default_set.identifier = "default";
    } else if (head == "commands") {
      if (!current) return fail("commands before any plugin");
      for (size_t i = 1; i < fields.size(); ++i) {
        const std::string& command = fields[i];
        // With only lower-case letters and underscores allowed, two different commands cannot
        // become the same dashed identifier.
        if (command.empty() || !std::all_of(command.begin(), command.end(), [](char c) {
              return (c >= 'a' && c <= 'z') || c == '_';
            }))
          return fail("bad command name " + command);
        auto allow = allow_identifier(command);
        auto deny = deny_identifier(command);
        // The allow and deny entries are always added together, so testing one of them is enough
        // to find a repeat.
        if (current->permissions.contains(allow)) return fail("command " + command + " listed twice");
        current->permissions.emplace(allow, Permission{allow, {command}, {}});
        current->permissions.emplace(deny, Permission{deny, {}, {command}});
      }
    } else if (head == "default") {
      if (!current) return fail("default before any plugin");
      for (size_t i = 1; i < fields.size(); ++i) {
        // Members of "core" are whole references and may name plugins that come further down, so
        // they are checked only after the last line.
        if (current_key == "core") {
          current->default_set.members.push_back(fields[i]);
        } else {
          auto member = allow_identifier(fields[i]);
          // The command must already be known, so a plugin's "commands" line has to come before
          // the "default" line that uses it.
          if (!current->permissions.contains(member))
            return fail("default member " + fields[i] + " is no command of " + current_key);
          current->default_set.members.push_back(member);
        }
      }
    } else {
      return fail("unknown line kind " + head);
    }
  }
  // Every reference of the core set must name an existing default set.
  for (const auto& [key, manifest] : catalogue.manifests_) {
    for (const auto& member : manifest.default_set.members) {
      if (key != "core") continue;
      auto [plugin, identifier] = split_reference(member);
      if (identifier != "default" || !catalogue.manifests_.contains(std::string(plugin)))
        return std::unexpected("permission catalogue: core member " + member + " names no default set");
    }
  }
  return catalogue;
}

std::expected<PermissionCatalogue, std::string> PermissionCatalogue::builtin() {
  auto files = embedded::permission_catalogue_file();
  if (files.empty()) return std::unexpected("permission catalogue missing from the program");
  return parse(files.front().bytes);
}

// The pointer refers into the catalogue and is valid only as long as the catalogue is; an unknown
// key gives null.
const Manifest* PermissionCatalogue::manifest(std::string_view plugin_key) const {
  auto it = manifests_.find(std::string(plugin_key));
  return it == manifests_.end() ? nullptr : &it->second;
}

std::expected<Resolved, std::string> PermissionCatalogue::resolve(std::string_view reference) const {
  Resolved out;
  // A failure can leave commands already collected in out, which is why only the error is
  // returned.
  if (auto status = resolve_into(reference, out, 0); !status) return std::unexpected(status.error());
  return out;
}

std::expected<void, std::string> PermissionCatalogue::resolve_into(std::string_view reference,
                                                                   Resolved& out, int depth) const {
  // The deepest useful chain is "core:default" at depth 0 and a plugin's default set at depth 1.
  // The limit also stops a "core" set that lists "core:default" itself, which parsing accepts.
  if (depth > 2) return std::unexpected("permission reference nests too deep: " + std::string(reference));
  auto [plugin_key, identifier] = split_reference(reference);
  const Manifest* found = manifest(plugin_key);
  if (!found) return std::unexpected("unknown plugin in permission reference: " + std::string(reference));
  // Each command is stored with its plugin key, because the bare name does not tell which plugin
  // it belongs to.
  auto add = [&](const Permission& permission) {
    for (const auto& c : permission.allow) out.allowed.push_back({std::string(plugin_key), c});
    for (const auto& c : permission.deny) out.denied.push_back({std::string(plugin_key), c});
  };
  if (identifier == found->default_set.identifier) {
    for (const auto& member : found->default_set.members) {
      if (plugin_key == "core") {
        if (auto status = resolve_into(member, out, depth + 1); !status) return status;
      } else {
        // Parsing checked every member against this same map, so at() finds it.
        add(found->permissions.at(member));
      }
    }
    return {};
  }
  // Any identifier other than the default set's must be a single permission, such as
  // "allow-close".
  auto it = found->permissions.find(std::string(identifier));
  if (it == found->permissions.end())
    return std::unexpected("unknown permission: " + std::string(reference));
  add(it->second);
  return {};
}

}  // namespace tamrisk::appconfig
