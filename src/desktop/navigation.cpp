/*
 * Cuts the scheme and host out of an address and decides from them whether the page may go there.
 * parse_web_address cleans the text, checks the scheme and, for the schemes in kSpecialSchemes,
 * passes the authority to parse_special_host, which drops the user info and checks the port.
 * window_host and navigation_allowed both use this parser, so http and https hosts are compared in
 * the same form. No state is kept, and a target that does not parse is refused.
 */
#include "desktop/navigation.h"

#include <algorithm>
#include <array>

#include "domain/ascii.h"

namespace tamrisk::main {
namespace {

constexpr std::array<std::string_view, 5> kSpecialSchemes{"http", "https", "ws", "wss", "ftp"};
constexpr std::array<std::string_view, 4> kLoopbackHosts{"localhost", "127.0.0.1", "::1", "[::1]"};

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What the URL parser does to the raw text before anything else: leading and
// trailing C0 controls and spaces go, and tabs and line breaks anywhere.
std::string clean_input(std::string_view raw) {
  // Without the cast a UTF-8 byte, negative in a signed char, would count as a control.
  const auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
  while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
  std::string out;
  out.reserve(raw.size());
  for (char c : raw)
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  return out;
}

// Domain characters the parser refuses. '%' stands here too: percent-escapes
// in a host are not decoded by this rule, so such an address is refused
// rather than compared in a form the web view would not use.
bool is_forbidden_host_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return true;
  return std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos;
}

// An empty port is allowed, as in "x:". The caller uses only the success or error and drops the
// text.
std::expected<std::string, std::string> parse_port(std::string_view port) {
  if (port.empty()) return std::string();
  if (!std::all_of(port.begin(), port.end(), is_digit)) return std::unexpected("invalid port number");
  size_t first = port.find_first_not_of('0');
  std::string_view digits = first == std::string_view::npos ? "0" : port.substr(first);
  // Leading zeros are gone by now, so "00080" is "80". The length test comes first and keeps
  // std::stoul from overflowing on a long run of digits.
  if (digits.size() > 5 || std::stoul(std::string(digits)) > 65535)
    return std::unexpected("invalid port number");
  return std::string(digits);
}

std::expected<std::string, std::string> parse_special_host(std::string_view authority) {
  // The last "@" counts: "localhost@x" and "a@b@x" both name host x.
  const size_t at = authority.rfind('@');
  std::string_view host_port = at == std::string_view::npos ? authority : authority.substr(at + 1);
  std::string_view host;
  std::string_view port;
  // Brackets come before the search for a colon, since an IPv6 address has colons of its own:
  // "[::1]:8787" splits into "[::1]" and "8787".
  if (!host_port.empty() && host_port.front() == '[') {
    const size_t close = host_port.find(']');
    if (close == std::string_view::npos) return std::unexpected("invalid IPv6 address");
    host = host_port.substr(0, close + 1);
    std::string_view rest = host_port.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::unexpected("invalid IPv6 address");
      port = rest.substr(1);
    }
    const std::string_view inside = host.substr(1, host.size() - 2);
    if (inside.empty() || inside.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return std::unexpected("invalid IPv6 address");
  } else {
    // The first colon splits, so "x:80:90" leaves "80:90" as the port, which fails the digit
    // check.
    const size_t colon = host_port.find(':');
    host = host_port.substr(0, colon);
    if (colon != std::string_view::npos) port = host_port.substr(colon + 1);
    if (std::any_of(host.begin(), host.end(), is_forbidden_host_char))
      return std::unexpected("invalid domain character");
  }
  if (host.empty()) return std::unexpected("empty host");
  auto checked_port = parse_port(port);
  if (!checked_port) return std::unexpected(checked_port.error());
  return domain::ascii_lowered(host);
}

}  // namespace

std::expected<WebAddress, std::string> parse_web_address(std::string_view raw) {
  const std::string input = clean_input(raw);
  const std::string_view text = input;
  // "localhost:8787" gets through here with scheme "localhost" and an empty host;
  // navigation_allowed then refuses it by its scheme.
  const size_t colon = text.find(':');
  if (text.empty() || !is_alpha(text.front()) || colon == std::string_view::npos)
    return std::unexpected("relative URL without a base");
  for (char c : text.substr(0, colon)) {
    if (!is_alpha(c) && !is_digit(c) && c != '+' && c != '-' && c != '.')
      return std::unexpected("relative URL without a base");
  }
  WebAddress address;
  address.scheme = std::string(text.substr(0, colon));
  address.scheme = domain::ascii_lowered(address.scheme);
  std::string_view rest = text.substr(colon + 1);

  const bool special = std::find(kSpecialSchemes.begin(), kSpecialSchemes.end(), address.scheme) !=
                       kSpecialSchemes.end();
  if (special) {
    // Any run of slashes and backslashes leads to the authority ("http:x",
    // "http:\\x" and "http:///x" all name host x), and a backslash ends it.
    const size_t start = rest.find_first_not_of("/\\");
    rest = start == std::string_view::npos ? std::string_view() : rest.substr(start);
    // In "x\@localhost" the authority is "x"; if the backslash did not end it, the "@" rule would
    // give localhost.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    auto host = parse_special_host(authority);
    if (!host) return std::unexpected(host.error());
    address.host = std::move(*host);
  } else if (rest.starts_with("//")) {
    // Here a backslash is an ordinary character and the host keeps its case. Without "//" the host
    // stays empty.
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) authority.remove_prefix(at + 1);
    address.host = std::string(authority.substr(0, authority.find(':')));
  }
  return address;
}

// An address that parses without a host, such as "about:blank", gives an empty string and no
// error.
std::expected<std::string, std::string> window_host(std::string_view window_address) {
  auto address = parse_web_address(window_address);
  if (!address) return std::unexpected("窗口 URL 不合法：" + address.error());
  return std::move(address->host);
}

bool navigation_allowed(std::string_view target, std::string_view window_host) {
  auto address = parse_web_address(target);
  if (!address) return false;
  if (address->scheme == "about") return true;
  if (address->scheme != "http" && address->scheme != "https") return false;
  if (std::find(kLoopbackHosts.begin(), kLoopbackHosts.end(), address->host) != kLoopbackHosts.end())
    return true;
  // An empty window_host allows nothing beyond the loopback hosts.
  return !window_host.empty() && address->host == window_host;
}

}  // namespace tamrisk::main
