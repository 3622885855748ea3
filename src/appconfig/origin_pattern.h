// Patterns of the main window's command grants: window-label globs and the
// remote URL patterns a calling page's address must match. Compiled once when
// the application context is built; a compiled pattern is immutable.
//
// The URL patterns understood are exactly the forms the grants use:
//   "<scheme>://*"           any host of that scheme ("https://*")
//   "<scheme>://<host>:*"    exactly that host, any port ("http://localhost:*")
//   "<scheme>://<a>.<b>.*"   an IPv4-literal host whose leading octets are a.b,
//                            any port ("http://192.168.*")
// A host is compared after the address is parsed, so "http://10.evil.example/"
// or "http://10.0.0.1@evil.example/" never passes for a private-range page.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tamrisk::appconfig {

struct PageUrl {
  std::string scheme;  // lower case
  std::string host;    // lower case; IPv6 without brackets
  std::optional<uint16_t> port;
  std::string path;  // from the first "/" on, query and fragment included
};

std::expected<PageUrl, std::string> parse_page_url(std::string_view url);

// The four octets of a dotted-decimal IPv4 literal (no leading zeros).
std::optional<std::vector<int>> ipv4_octets(std::string_view host);

class UrlPattern {
 public:
  static std::expected<UrlPattern, std::string> compile(std::string_view source);

  bool matches(const PageUrl& url) const;
  bool matches(std::string_view url) const;
  const std::string& source() const { return source_; }

 private:
  enum class HostRule { Any, Exact, Ipv4Prefix };
  std::string source_;
  std::string scheme_;
  HostRule rule_ = HostRule::Any;
  std::string host_;
  std::vector<int> octets_;
};

// A glob over window labels: "*" any run, "?" one character.
class LabelPattern {
 public:
  static std::expected<LabelPattern, std::string> compile(std::string_view source);
  bool matches(std::string_view label) const;
  const std::string& source() const { return source_; }

 private:
  std::string source_;
};

}  // namespace tamrisk::appconfig
