// The authority that decides each framework command a page calls: allowed
// only when the main window's command table holds a grant for the command key
// whose window-label pattern matches the calling window and whose execution
// context matches the page (local, or a remote address matching the grant's
// URL pattern), and no denial matches. Immutable once built; safe to share
// between threads.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "appconfig/command_table.h"
#include "appconfig/origin_pattern.h"
#include "appconfig/permission_catalogue.h"

namespace tamrisk::appconfig {

// Where the calling page comes from.
struct CallOrigin {
  bool local = true;
  std::string url;  // the page's address when remote

  static CallOrigin local_page() { return {true, {}}; }
  static CallOrigin remote(std::string url) { return {false, std::move(url)}; }
};

class Authority {
 public:
  // Compiles every pattern of the table; a pattern that does not compile is
  // an error (fatal to start-up).
  static std::expected<Authority, std::string> build(PermissionCatalogue catalogue, CommandTable table);

  bool allowed(std::string_view window_label, const CallOrigin& origin, std::string_view command_key) const;

  const PermissionCatalogue& catalogue() const { return catalogue_; }
  const CommandTable& table() const { return table_; }

 private:
  struct CompiledGrant {
    std::vector<LabelPattern> labels;
    bool local = true;
    std::vector<UrlPattern> url;  // one pattern when remote
  };
  using Compiled = std::map<std::string, std::vector<CompiledGrant>, std::less<>>;

  static std::expected<Compiled, std::string> compile(
      const std::map<std::string, std::vector<CommandGrant>>& grants);
  static bool any_matches(const Compiled& grants, std::string_view window_label, const CallOrigin& origin,
                          const std::variant<std::monostate, PageUrl>& page, std::string_view key);

  PermissionCatalogue catalogue_;
  CommandTable table_;
  Compiled allowed_;
  Compiled denied_;
};

}  // namespace tamrisk::appconfig
