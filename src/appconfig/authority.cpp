/*
 * Turns a command table into compiled patterns once, then answers for each call whether a window
 * at a given origin may run a command. The build step compiles allowed and denied grants with the
 * same helper, and the decision reads both results through one matching routine. Nothing changes
 * after the build, so a decision depends only on its arguments.
 */
#include "appconfig/authority.h"

#include <algorithm>

namespace tamrisk::appconfig {

std::expected<Authority::Compiled, std::string> Authority::compile(
    const std::map<std::string, std::vector<CommandGrant>>& grants) {
  Compiled out;
  for (const auto& [key, list] : grants) {
    auto& compiled = out[key];
    for (const auto& grant : list) {
      CompiledGrant item;
      for (const auto& label : grant.window_labels) {
        auto pattern = LabelPattern::compile(label);
        if (!pattern) return std::unexpected(pattern.error());
        item.labels.push_back(std::move(*pattern));
      }
      item.local = grant.context.local;
      // A remote grant gets exactly one URL pattern here, and any_matches relies on that when it
      // takes url.front().
      if (!grant.context.local) {
        auto pattern = UrlPattern::compile(grant.context.url_pattern);
        if (!pattern) return std::unexpected(pattern.error());
        item.url.push_back(std::move(*pattern));
      }
      compiled.push_back(std::move(item));
    }
  }
  return out;
}

std::expected<Authority, std::string> Authority::build(PermissionCatalogue catalogue, CommandTable table) {
  auto allowed = compile(table.allowed);
  if (!allowed) return std::unexpected(allowed.error());
  auto denied = compile(table.denied);
  if (!denied) return std::unexpected(denied.error());
  Authority authority;
  // The table is moved in only after both compilations, which read its grants.
  authority.catalogue_ = std::move(catalogue);
  authority.table_ = std::move(table);
  authority.allowed_ = std::move(*allowed);
  authority.denied_ = std::move(*denied);
  return authority;
}

bool Authority::any_matches(const Compiled& grants, std::string_view window_label, const CallOrigin& origin,
                            const std::variant<std::monostate, PageUrl>& page, std::string_view key) {
  auto it = grants.find(key);
  if (it == grants.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const CompiledGrant& grant) {
    bool label_ok = std::any_of(grant.labels.begin(), grant.labels.end(),
                                [&](const LabelPattern& p) { return p.matches(window_label); });
    if (!label_ok) return false;
    // A local grant never covers a remote page, nor a remote grant a local one, so even a pattern
    // that admits any host says nothing about local pages.
    if (grant.local) return origin.local;
    if (origin.local) return false;
    const auto* url = std::get_if<PageUrl>(&page);
    return url && grant.url.front().matches(*url);
  });
}

bool Authority::allowed(std::string_view window_label, const CallOrigin& origin,
                        std::string_view command_key) const {
  std::variant<std::monostate, PageUrl> page;
  if (!origin.local) {
    auto parsed = parse_page_url(origin.url);
    // A remote address that cannot be parsed is refused before either table is read.
    if (!parsed) return false;
    page = std::move(*parsed);
  }
  // Denials come first, so one matching denial outweighs any number of grants. A key found in
  // neither table ends as refused.
  if (any_matches(denied_, window_label, origin, page, command_key)) return false;
  return any_matches(allowed_, window_label, origin, page, command_key);
}

}  // namespace tamrisk::appconfig
