/*
 * Holds the main window's capability and expands it into grants per command. The catalogue turns
 * each permission reference into commands, and every command is then filed under its key once for
 * each execution context. A reference that does not resolve ends the whole build with its error.
 */
#include "appconfig/command_table.h"

namespace tamrisk::appconfig {

// Built on the first call and shared afterwards. Each remote URL must keep to a form that
// UrlPattern::compile accepts, since Authority::build fails on any other.
const Capability& main_window_capability() {
  static const Capability capability{
      .window_labels = {"main"},
      .webview_labels = {},
      .local = true,
      .remote_urls = {"http://127.0.0.1:*", "http://localhost:*", "http://192.168.*", "http://10.*",
                      "http://172.16.*", "http://100.*", "https://*"},
      .permissions =
          {
              "core:app:default",
              "core:event:default",
              "core:image:default",
              "core:menu:default",
              "core:path:default",
              "core:resources:default",
              "core:tray:default",
              "core:webview:default",
              "core:window:default",
              "core:window:allow-close",
              "core:window:allow-minimize",
              "core:window:allow-start-dragging",
              "core:window:allow-toggle-maximize",
              "core:window:allow-is-maximized",
              "notification:default",
              "process:allow-restart",
              "updater:default",
          },
  };
  return capability;
}

std::string command_key(std::string_view plugin_key, std::string_view command) {
  std::string_view name = plugin_key;
  // Five is the length of "core:". The bare key "core" has no colon and stays whole.
  if (name.starts_with("core:")) name.remove_prefix(5);
  std::string key = "plugin:";
  key.append(name).append("|").append(command);
  return key;
}

std::expected<CommandTable, std::string> resolve_capability(const PermissionCatalogue& catalogue,
                                                            const Capability& capability) {
  // The main window's local flag and seven remote URLs make eight contexts, so a command gains
  // eight grants for each reference that leads to it.
  std::vector<ExecutionContext> contexts;
  if (capability.local) contexts.push_back({true, {}});
  for (const auto& url : capability.remote_urls) contexts.push_back({false, url});

  CommandTable table;
  auto append = [&](auto& target, const ResolvedCommand& command) {
    // A command reached through two references gets its grants twice. Lookups only ask whether
    // some grant matches, so the repeats do not alter a decision.
    auto& grants = target[command_key(command.plugin_key, command.command)];
    for (const auto& context : contexts)
      grants.push_back({std::nullopt, capability.window_labels, capability.webview_labels, context});
  };
  for (const auto& reference : capability.permissions) {
    auto resolved = catalogue.resolve(reference);
    if (!resolved) return std::unexpected(resolved.error());
    for (const auto& command : resolved->allowed) append(table.allowed, command);
    for (const auto& command : resolved->denied) append(table.denied, command);
  }
  return table;
}

}  // namespace tamrisk::appconfig
