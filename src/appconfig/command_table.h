// The main window's capability and the command table it resolves to: which
// framework commands the page in the window labelled "main" may call, and
// from which pages (the framework's own local pages, or remote pages whose
// address matches one of the grant's URL patterns). Built once with the
// application context; immutable afterwards.
//
// A command key is "plugin:<plugin name>|<command>", core plugins without
// their "core:" prefix ("plugin:window|close", "plugin:updater|check").
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appconfig/permission_catalogue.h"

namespace tamrisk::appconfig {

struct Capability {
  std::vector<std::string> window_labels;
  std::vector<std::string> webview_labels;
  bool local = false;
  std::vector<std::string> remote_urls;
  std::vector<std::string> permissions;  // permission references
};

// The program's one grant, for the main window.
const Capability& main_window_capability();

// One execution context of a grant: local, or remote with its URL pattern.
struct ExecutionContext {
  bool local = true;
  std::string url_pattern;  // empty when local
  bool operator==(const ExecutionContext&) const = default;
};

struct CommandGrant {
  std::optional<std::string> scope;
  std::vector<std::string> window_labels;
  std::vector<std::string> webview_labels;
  ExecutionContext context;
};

struct CommandTable {
  std::map<std::string, std::vector<CommandGrant>> allowed;
  std::map<std::string, std::vector<CommandGrant>> denied;
  // Command scopes and global scopes: the program uses none.
};

std::string command_key(std::string_view plugin_key, std::string_view command);

// Resolves a capability against the catalogue into the table of grants.
std::expected<CommandTable, std::string> resolve_capability(const PermissionCatalogue& catalogue,
                                                            const Capability& capability);

}  // namespace tamrisk::appconfig
