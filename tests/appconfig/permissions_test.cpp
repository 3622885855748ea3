/*
 * Checks how it is decided whether a window may call a plugin command. A catalogue of manifests
 * resolves permission references into commands, the main window's capability turns those into a
 * grant table, and an Authority answers from that table by window label, page origin and command
 * key. The helpers build the catalogue and authority once and share them read-only between tests.
 * Many expectations are exact counts over the built-in data, so a change to that data has to be
 * carried through several tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "appconfig/app_context.h"
#include "appconfig/authority.h"
#include "appconfig/command_table.h"
#include "appconfig/permission_catalogue.h"
#include "json/writer.h"

using namespace tamrisk::appconfig;

namespace {

const PermissionCatalogue& catalogue() {
  static const PermissionCatalogue built = *PermissionCatalogue::builtin();
  return built;
}

// Built on first use from catalogue(), so the catalogue is ready whichever test runs first.
const Authority& authority() {
  static const Authority built = [] {
    auto table = resolve_capability(catalogue(), main_window_capability());
    return *Authority::build(catalogue(), *table);
  }();
  return built;
}

// Collects bare command names without their plugin, so equal names from different plugins look
// alike here. Denied commands are not included.
std::set<std::string> allowed_commands(const std::string& reference) {
  std::set<std::string> out;
  auto resolved = catalogue().resolve(reference);
  for (const auto& c : resolved->allowed) out.insert(c.command);
  return out;
}

}  // namespace

TEST(PermissionCatalogue, HoldsThirteenManifestsWithTwoPermissionsPerCommand) {
  struct Row {
    const char* key;
    size_t commands;
    size_t default_members;
  };
  // The middle number counts commands and the last one the members of the default set. A manifest
  // holds an allow and a deny permission for each command, hence twice the commands: 188 in all
  // rows give the 376 checked at the end. `core` has no commands of its own, only a default set of
  // nine members.
  const Row rows[] = {{"core", 0, 9},          {"core:app", 16, 8},     {"core:event", 4, 4},
                      {"core:image", 5, 5},    {"core:menu", 22, 22},   {"core:path", 8, 8},
                      {"core:resources", 1, 1}, {"core:tray", 12, 12},  {"core:webview", 18, 4},
                      {"core:window", 79, 28}, {"notification", 17, 17}, {"process", 2, 2},
                      {"updater", 4, 4}};
  // With equal sizes and each distinct key found below, the catalogue cannot hold a manifest that
  // the rows leave out.
  ASSERT_EQ(catalogue().manifests().size(), std::size(rows));
  size_t permissions = 0;
  for (const auto& row : rows) {
    const Manifest* manifest = catalogue().manifest(row.key);
    ASSERT_NE(manifest, nullptr) << row.key;
    EXPECT_EQ(manifest->permissions.size(), row.commands * 2) << row.key;
    EXPECT_EQ(manifest->default_set.members.size(), row.default_members) << row.key;
    EXPECT_EQ(manifest->default_set.identifier, "default");
    for (const auto& [id, permission] : manifest->permissions) {
      // One entry across both lists means that a permission either allows one command or denies
      // one, never both.
      EXPECT_EQ(permission.allow.size() + permission.deny.size(), 1u) << id;
      EXPECT_EQ(id, permission.identifier);
    }
    permissions += manifest->permissions.size();
  }
  EXPECT_EQ(permissions, 376u);
  EXPECT_EQ(catalogue().manifest("core:app")->permissions.count("allow-register-listener"), 1u);
}

TEST(PermissionCatalogue, ResolvesSetsAndSinglePermissions) {
  auto core = catalogue().resolve("core:default");
  ASSERT_TRUE(core);
  // The sum of the default sets of the nine `core:` manifests: 8 + 4 + 5 + 22 + 8 + 1 + 12 + 4 +
  // 28 = 92.
  EXPECT_EQ(core->allowed.size(), 92u);
  EXPECT_TRUE(core->denied.empty());

  auto window = allowed_commands("core:window:default");
  EXPECT_EQ(window.size(), 28u);
  // These commands are not in the window defaults, so a capability that needs them has to name
  // them one by one, as the allow-close reference below does.
  for (const char* absent : {"close", "minimize", "start_dragging", "toggle_maximize"})
    EXPECT_FALSE(window.contains(absent)) << absent;
  EXPECT_EQ(allowed_commands("core:window:allow-close"), std::set<std::string>{"close"});

  EXPECT_EQ(allowed_commands("process:default"), (std::set<std::string>{"exit", "restart"}));
  EXPECT_EQ(allowed_commands("process:allow-restart"), std::set<std::string>{"restart"});
  // Shares its name with the window command `close`; only the plugin part of a command key tells
  // the two apart.
  EXPECT_EQ(allowed_commands("core:resources:default"), std::set<std::string>{"close"});
  EXPECT_EQ(allowed_commands("core:webview:default"),
            (std::set<std::string>{"get_all_webviews", "webview_position", "webview_size",
                                   "internal_toggle_devtools"}));

  // A deny reference resolves successfully and fills only the denied list, so a caller must look
  // at both lists.
  auto deny = catalogue().resolve("core:window:deny-close");
  ASSERT_TRUE(deny);
  EXPECT_TRUE(deny->allowed.empty());
  ASSERT_EQ(deny->denied.size(), 1u);

  EXPECT_FALSE(catalogue().resolve("core:window:other-set"));
  EXPECT_FALSE(catalogue().resolve("nosuch:default"));
}

TEST(PermissionCatalogue, RefusesMalformedDataFiles) {
  // The refused texts have, in turn, commands before a plugin line, a command name with a capital,
  // a default naming an undeclared command, and a default pointing at a plugin that does not
  // exist. The last text shows that comment lines are accepted.
  EXPECT_FALSE(PermissionCatalogue::parse("commands a\n"));
  EXPECT_FALSE(PermissionCatalogue::parse("plugin x\ncommands Bad\n"));
  EXPECT_FALSE(PermissionCatalogue::parse("plugin x\ncommands a\ndefault b\n"));
  EXPECT_FALSE(PermissionCatalogue::parse("plugin core\ndefault core:x:default\n"));
  EXPECT_TRUE(PermissionCatalogue::parse("# comment\nplugin x\ncommands a b\ndefault b\n"));
}

TEST(CommandTable, HoldsThe118GrantedCommandsWithEightGrantsEach) {
  const auto& table = authority().table();
  EXPECT_EQ(table.allowed.size(), 118u);
  EXPECT_TRUE(table.denied.empty());
  std::map<std::string, int> per_plugin;
  for (const auto& [key, grants] : table.allowed) {
    auto bar = key.find('|');
    // `plugin:` is seven characters long, so the name runs from index 7 to the bar. In
    // `plugin:window|close` the bar is at 13, and substr(7, 6) gives `window`.
    per_plugin[key.substr(7, bar - 7)]++;
    // is_maximized carries twice the usual number of grants; the table keeps them all instead of
    // merging them.
    size_t expected = key == "plugin:window|is_maximized" ? 16 : 8;
    ASSERT_EQ(grants.size(), expected) << key;
    EXPECT_TRUE(grants[0].context.local);
    EXPECT_EQ(grants[7].context.url_pattern, "https://*");
    EXPECT_EQ(grants[1].context.url_pattern, "http://127.0.0.1:*");
    EXPECT_EQ(grants[0].window_labels, std::vector<std::string>{"main"});
    EXPECT_FALSE(grants[0].scope);
  }
  // Keys drop the `core:` prefix of the manifest names. Process has 1 command although its default
  // set holds 2, and window has 32 against 28 in its defaults. The numbers add up to the 118
  // above.
  const std::map<std::string, int> expected{{"app", 8},     {"event", 4},   {"image", 5},         {"menu", 22},
                                            {"notification", 17}, {"path", 8}, {"process", 1}, {"resources", 1},
                                            {"tray", 12},   {"updater", 4}, {"webview", 4},       {"window", 32}};
  EXPECT_EQ(per_plugin, expected);
}

TEST(Authority, AnswersByLabelOriginAndCommand) {
  struct Case {
    const char* label;
    bool local;
    const char* url;
    const char* key;
    bool allowed;
  };
  const Case cases[] = {
      {"main", true, "", "plugin:window|close", true},
      {"main", false, "http://127.0.0.1:8787/", "plugin:process|restart", true},
      {"main", false, "http://127.0.0.1:8798/index.html", "plugin:window|toggle_maximize", true},
      {"main", false, "http://localhost:5173/", "plugin:event|listen", true},
      {"main", false, "http://127.0.0.1:8787/", "plugin:process|exit", false},
      {"main", false, "http://127.0.0.1:8787/", "plugin:window|set_title", false},
      {"main", false, "http://127.0.0.1:8787/", "plugin:window|maximize", false},
      {"main", false, "https://tamrisk.example.com/", "plugin:updater|install", true},
      {"main", false, "https://anything.example/", "plugin:updater|download_and_install", true},
      {"main", false, "http://192.168.1.20:8787/", "plugin:notification|notify", true},
      {"main", false, "http://10.0.0.5:8788/", "plugin:window|is_maximized", true},
      {"main", false, "http://172.16.4.1:8787/", "plugin:window|minimize", true},
      {"main", false, "http://100.64.0.1/", "plugin:window|close", true},
      {"main", false, "http://172.17.0.1:8787/", "plugin:window|close", false},
      {"main", false, "http://example.com/", "plugin:window|close", false},
      {"settings", true, "", "plugin:window|close", false},
      {"main2", false, "http://127.0.0.1:8787/", "plugin:window|close", false},
      {"", true, "", "plugin:window|close", false},
      {"main", true, "", "plugin:nosuch|command", false},
  };
  for (const auto& c : cases) {
    CallOrigin origin = c.local ? CallOrigin::local_page() : CallOrigin::remote(c.url);
    EXPECT_EQ(authority().allowed(c.label, origin, c.key), c.allowed) << c.label << " " << c.url << " " << c.key;
  }
}

TEST(Authority, PrivateRangePatternsNeedIpv4LiteralHosts) {
  const char* refused[] = {
      "http://10.evil.example/",
      "http://100.evil.example:8787/",
      "http://192.168.evil.example/",
      "http://172.16.evil.example/",
      "http://10.0.0.1@evil.example/",
      "http://10.0.0.1.evil.example/",
      "http://010.0.0.1/",
      "http://10.0.0.256/",
      "http://127.0.0.1.evil.example/",
      "http://localhost.evil.example:8787/",
      "http://evil.example/?u=http://10.0.0.1/",
      "http://1000.0.0.1/",
      "ftp://10.0.0.1/",
      "not a url",
  };
  for (const char* url : refused)
    EXPECT_FALSE(authority().allowed("main", CallOrigin::remote(url), "plugin:window|close")) << url;
  const char* allowed[] = {"http://10.1.2.3/", "http://10.1.2.3:9000/x", "http://LOCALHOST:8787/",
                           "http://user@127.0.0.1:8787/", "https://10.evil.example/", "http://192.168.0.1"};
  for (const char* url : allowed)
    EXPECT_TRUE(authority().allowed("main", CallOrigin::remote(url), "plugin:window|close")) << url;
}

TEST(OriginPattern, CompilesOnlyTheSupportedForms) {
  // The star is accepted only at the end: as the whole host, as the port, or after leading numeric
  // address parts. A pattern also needs its scheme, which is why `10.*` is refused.
  EXPECT_TRUE(UrlPattern::compile("https://*"));
  EXPECT_TRUE(UrlPattern::compile("http://localhost:*"));
  EXPECT_TRUE(UrlPattern::compile("http://192.168.*"));
  EXPECT_FALSE(UrlPattern::compile("http://*.example.com"));
  EXPECT_FALSE(UrlPattern::compile("http://10.x.*"));
  EXPECT_FALSE(UrlPattern::compile("10.*"));
  // Without a star a label pattern needs the full label; a trailing star turns it into a prefix
  // match.
  EXPECT_TRUE(LabelPattern::compile("main")->matches("main"));
  EXPECT_TRUE(LabelPattern::compile("pop*")->matches("popup-1"));
  EXPECT_FALSE(LabelPattern::compile("main")->matches("mainx"));
}

TEST(AppContext, CarriesTheApplicationsFixedValues) {
  // The icon loader fails on purpose: a missing icon must leave default_window_icon empty and not
  // stop the context from being generated.
  auto context = tamrisk::main::generate_context({}, [] {
    return std::expected<RgbaImage, std::string>(std::unexpected("no icon resource"));
  });
  ASSERT_TRUE(context) << context.error();
  EXPECT_EQ(context->config.product_name, "Tamrisk");
  EXPECT_EQ(context->config.version, "0.1.0");
  EXPECT_FALSE(context->default_window_icon);
  EXPECT_EQ(context->package_info.version, (Semver{0, 1, 0, "", ""}));
  EXPECT_EQ(context->package_info.crate_name, "tamrisk-desktop");
  ASSERT_EQ(context->config.plugins.size(), 1u);
  const auto& updater = context->config.plugins.at("updater");
  EXPECT_EQ(updater.as_object().size(), 3u);
  EXPECT_EQ(tamrisk::json::to_text(*updater.find("windows")), R"({"installMode":"passive"})");
  auto settings = context->updater_settings();
  ASSERT_EQ(settings.endpoints.size(), 1u);
  EXPECT_TRUE(settings.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(settings.endpoints[0].ends_with("/latest.json"));
  // An opening `{{` would mean that a placeholder is left in the endpoint; the configured address
  // has to be complete as it stands.
  EXPECT_EQ(settings.endpoints[0].find("{{"), std::string::npos);
  EXPECT_EQ(settings.pubkey.size(), 152u);
  // The generated context must carry the same 118 commands as the authority the helpers assemble
  // by hand.
  EXPECT_EQ(context->authority.table().allowed.size(), 118u);
}
