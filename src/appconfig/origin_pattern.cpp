/*
 * Splits page addresses into parts and tests them, and window labels, against compiled patterns. A
 * URL pattern is sorted into one of three host rules when compiled, and matching then compares the
 * parsed scheme and host instead of searching the raw text. Both pattern kinds report unusable
 * source text as an error at compile time, so matching itself can only answer yes or no.
 */
#include "appconfig/origin_pattern.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "domain/ascii.h"

namespace tamrisk::appconfig {
namespace {

// Empty text is not a number here, which is how a missing octet gets rejected. The unsigned char
// parameter keeps isdigit defined for bytes above 127.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// A decimal octet as an address literal writes it: 0 to 255, no leading zero.
std::optional<int> octet(std::string_view text) {
  // At most three digits get past this check, so from_chars cannot fail or overflow and its result
  // needs no test. "0" passes, "01" stops here and "256" stops at the range check below.
  if (!all_digits(text) || text.size() > 3 || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  if (value > 255) return std::nullopt;
  return value;
}

// Empty parts are kept, so "10..1" gives three parts with an empty middle one, and empty text
// gives one empty part. The parts are views into the caller's text.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    auto at = text.find(sep, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Matches greedily and remembers only the latest "*". With "ma*n" and "main", the star first
// stands for nothing, "n" fails against "i", the star is widened to take "i", and "n" then matches
// the end.
bool glob(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (star != std::string_view::npos) {
      // Back up to just after the star and let it swallow one more character. Because mark only
      // grows, the loop ends.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Leftover stars may stand for nothing, so "main*" matches "main"; other leftover pattern text
  // means no match.
  return p == pattern.size();
}

}  // namespace

std::optional<std::vector<int>> ipv4_octets(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.size() != 4) return std::nullopt;
  std::vector<int> out;
  for (auto part : parts) {
    auto value = octet(part);
    if (!value) return std::nullopt;
    out.push_back(*value);
  }
  return out;
}

std::expected<PageUrl, std::string> parse_page_url(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::unexpected("no scheme in " + std::string(url));
  PageUrl out;
  out.scheme = domain::ascii_lowered(url.substr(0, sep));
  if (!std::all_of(out.scheme.begin(), out.scheme.end(), [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.';
      }))
    return std::unexpected("bad scheme in " + std::string(url));
  std::string_view rest = url.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // The path may also begin with "?" or "#" when the address has no slash before them.
  out.path = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
  // User information ends at the last "@", so only what follows it can count as the host.
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view host;
  std::string_view port;
  // An IPv6 host contains colons itself, so the port is looked for only after the closing bracket.
  if (authority.starts_with('[')) {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected("unclosed IPv6 host in " + std::string(url));
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected("bad host in " + std::string(url));
      port = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    host = authority.substr(0, colon);
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (host.empty()) return std::unexpected("no host in " + std::string(url));
  out.host = domain::ascii_lowered(host);
  // A colon with nothing after it counts as no port. Five digits fit in unsigned, and the limit of
  // 65535 makes the cast to uint16_t exact.
  if (!port.empty()) {
    unsigned value = 0;
    if (!all_digits(port) || port.size() > 5 ||
        std::from_chars(port.data(), port.data() + port.size(), value).ec != std::errc{} || value > 65535)
      return std::unexpected("bad port in " + std::string(url));
    out.port = static_cast<uint16_t>(value);
  }
  return out;
}

std::expected<UrlPattern, std::string> UrlPattern::compile(std::string_view source) {
  UrlPattern pattern;
  pattern.source_ = std::string(source);
  auto sep = source.find("://");
  if (sep == std::string_view::npos || sep == 0)
    return std::unexpected("URL pattern without a scheme: " + std::string(source));
  pattern.scheme_ = domain::ascii_lowered(source.substr(0, sep));
  std::string_view rest = source.substr(sep + 3);
  if (rest == "*") {
    pattern.rule_ = HostRule::Any;
    return pattern;
  }
  // The host must be literal: a wildcard or a separator inside it could never equal a parsed host.
  if (rest.ends_with(":*")) {
    std::string_view host = rest.substr(0, rest.size() - 2);
    if (host.empty() || host.find_first_of("*/?#@") != std::string_view::npos)
      return std::unexpected("unsupported URL pattern: " + std::string(source));
    pattern.rule_ = HostRule::Exact;
    pattern.host_ = domain::ascii_lowered(host);
    return pattern;
  }
  if (rest.ends_with(".*")) {
    auto parts = split(rest.substr(0, rest.size() - 2), '.');
    // At most three leading octets are allowed, which leaves at least one for the star.
    // "192.168.*" stores 192 and 168.
    if (parts.size() > 3) return std::unexpected("unsupported URL pattern: " + std::string(source));
    for (auto part : parts) {
      auto value = octet(part);
      if (!value) return std::unexpected("unsupported URL pattern: " + std::string(source));
      pattern.octets_.push_back(*value);
    }
    pattern.rule_ = HostRule::Ipv4Prefix;
    return pattern;
  }
  return std::unexpected("unsupported URL pattern: " + std::string(source));
}

// Port and path take no part in the decision under any rule.
bool UrlPattern::matches(const PageUrl& url) const {
  if (url.scheme != scheme_) return false;
  switch (rule_) {
    case HostRule::Any:
      return true;
    case HostRule::Exact:
      return url.host == host_;
    case HostRule::Ipv4Prefix: {
      // A host name that merely starts with digits has no four octets and fails here. The stored
      // prefix holds at most three, so std::equal cannot run past the four parsed ones.
      auto octets = ipv4_octets(url.host);
      return octets && std::equal(octets_.begin(), octets_.end(), octets->begin());
    }
  }
  return false;
}

bool UrlPattern::matches(std::string_view url) const {
  auto parsed = parse_page_url(url);
  return parsed && matches(*parsed);
}

std::expected<LabelPattern, std::string> LabelPattern::compile(std::string_view source) {
  if (source.empty()) return std::unexpected("empty window label pattern");
  LabelPattern pattern;
  pattern.source_ = std::string(source);
  return pattern;
}

bool LabelPattern::matches(std::string_view label) const { return glob(source_, label); }

}  // namespace tamrisk::appconfig
