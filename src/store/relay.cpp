/*
 * Judges a relay address in two stages and answers its parsed text or a refusal. The scheme picks
 * the first rule: http only for this machine, https for anything but loopback, link-local and
 * similar special addresses. An allow-list, when given, must then name the host too, even a local
 * one. Hosts are judged as written; no name is resolved here.
 */
#include "store/relay.h"

#include <algorithm>
#include <fmt/format.h>

#include "domain/url.h"
#include "domain/validate_text.h"
#include "platform/fs.h"

namespace tamrisk::sync {

namespace {

using domain::UrlHost;
using store::StoreError;

bool is_loopback_v4(uint32_t a) { return (a >> 24) == 127; }

// The address an IPv4-mapped IPv6 address stands for (::ffff:a.b.c.d).
std::optional<uint32_t> mapped_ipv4(const std::array<uint16_t, 8>& a) {
  for (size_t i = 0; i < 5; ++i)
    if (a[i] != 0) return std::nullopt;
  if (a[5] != 0xFFFF) return std::nullopt;
  return (uint32_t{a[6]} << 16) | a[7];
}

bool refused_https_v4(uint32_t a) {
  return is_loopback_v4(a) || a == 0 || (a >> 16) == 0xA9FE || a == 0xFFFFFFFF ||
         (a >> 28) == 0xE;
}

bool refused_https_v6(const std::array<uint16_t, 8>& a) {
  bool unspecified = std::all_of(a.begin(), a.end(), [](uint16_t g) { return g == 0; });
  bool loopback = std::all_of(a.begin(), a.begin() + 7, [](uint16_t g) { return g == 0; }) && a[7] == 1;
  // The mask keeps ten bits, so fe80 to febf all count as link-local.
  return unspecified || loopback || a[0] >= 0xFF00 || (a[0] & 0xFFC0) == 0xFE80;
}

StoreError refusal(std::string text) { return StoreError::message(std::move(text)); }

}  // namespace

store::Result<std::string> check_relay_url_against(std::string_view url,
                                                   std::optional<std::string_view> allowed_hosts) {
  auto parsed = domain::parse_url(url);
  if (!parsed) return std::unexpected(refusal("中继地址不合法：" + parsed.error()));
  if (!parsed->host) return std::unexpected(refusal("中继地址缺少主机名"));
  const UrlHost& host = *parsed->host;

  // An IPv4-mapped IPv6 host reaches its IPv4 address: judge it as that one.
  std::optional<uint32_t> v4;
  if (host.kind == UrlHost::Kind::Ipv4) v4 = host.ipv4;
  // Stays empty for an unmapped IPv6 address, which leaves it to the IPv6 rules.
  if (host.kind == UrlHost::Kind::Ipv6) v4 = mapped_ipv4(host.ipv6);

  if (parsed->scheme == "http") {
    bool local = (host.kind == UrlHost::Kind::Domain && host.text == "localhost") ||
                 (v4 && is_loopback_v4(*v4)) ||
                 (host.kind == UrlHost::Kind::Ipv6 && host.text == "[::1]");
    if (!local)
      return std::unexpected(
          refusal("http 中继只允许本机（127.0.0.1 / localhost）；公网请用 https"));
  } else if (parsed->scheme == "https") {
    bool refused = v4 ? refused_https_v4(*v4)
                      : host.kind == UrlHost::Kind::Ipv6 && refused_https_v6(host.ipv6);
    if (refused) return std::unexpected(refusal("中继地址不能是本机 / 链路本地地址"));
  } else {
    return std::unexpected(refusal("中继地址只能是 http/https"));
  }

  // No list means no limit; a list that names nobody refuses every host.
  if (!allowed_hosts) return std::move(parsed->href);
  std::string list = platform::fs::lossy_utf8(*allowed_hosts);
  for (std::string_view rest = list;;) {
    const size_t comma = rest.find(',');
    // Without another comma, npos makes substr take the whole rest, so the last name is still
    // compared. Names must match exactly: a parent domain does not cover its subdomains.
    std::string_view name = domain::trim_white_space(rest.substr(0, comma));
    if (!name.empty() && name == host.text) return std::move(parsed->href);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return std::unexpected(
      refusal(fmt::format("中继主机 {} 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里", host.text)));
}

}  // namespace tamrisk::sync
