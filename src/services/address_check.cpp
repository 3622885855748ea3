/*
 * Decides whether a subscription address may be fetched and hands back what a fetch needs.
 * check_subscription_url parses the text, settles scheme, host and port, gathers addresses from a
 * literal host or from the resolver in the rules, and puts them to the rules' forbidden test
 * before returning. IpAddress links the steps: a family flag plus raw bytes in network order,
 * filled from URL literals, text or socket addresses.
 */
#include "services/address_check.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "domain/url.h"

namespace tamrisk::ics {
namespace {

using store::StoreError;

class SystemResolver final : public Resolver {
 public:
  std::expected<std::vector<IpAddress>, std::string> resolve(const std::string& host,
                                                             uint16_t port) const override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list each address once per type; asking for streams
    // keeps one entry per address.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
    // Taken over only after the error return above, since a failed getaddrinfo leaves no list to
    // free.
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
    std::vector<IpAddress> out;
    for (addrinfo* a = found; a; a = a->ai_next)
      if (auto ip = IpAddress::from_sockaddr(a->ai_addr)) out.push_back(*ip);
    return out;
  }
};

StoreError refused(std::string text) { return StoreError::message(std::move(text)); }

}  // namespace

IpAddress IpAddress::v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  IpAddress ip;
  ip.bytes[0] = a;
  ip.bytes[1] = b;
  ip.bytes[2] = c;
  ip.bytes[3] = d;
  return ip;
}

std::optional<IpAddress> IpAddress::parse(std::string_view text) {
  std::string s(text);
  IpAddress ip;
  if (inet_pton(AF_INET, s.c_str(), ip.bytes.data()) == 1) return ip;
  ip.v6 = true;
  if (inet_pton(AF_INET6, s.c_str(), ip.bytes.data()) == 1) return ip;
  return std::nullopt;
}

// The bytes of a socket address are already in network order, so a plain copy puts the first octet
// in bytes[0]. For IPv4 the other twelve bytes stay zero, which the defaulted == relies on. The
// pointer must not be null.
std::optional<IpAddress> IpAddress::from_sockaddr(const sockaddr* address) {
  IpAddress ip;
  if (address->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(address);
    std::memcpy(ip.bytes.data(), &in->sin_addr, 4);
    return ip;
  }
  if (address->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(address);
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &in6->sin6_addr, 16);
    return ip;
  }
  return std::nullopt;
}

std::string IpAddress::text() const {
  char buffer[INET6_ADDRSTRLEN] = {};
  inet_ntop(v6 ? AF_INET6 : AF_INET, bytes.data(), buffer, sizeof buffer);
  return buffer;
}

bool is_forbidden_address(const IpAddress& ip) {
  const auto& b = ip.bytes;
  if (ip.v6) {
    bool mapped = std::all_of(b.begin(), b.begin() + 10, [](uint8_t x) { return x == 0; }) &&
                  b[10] == 0xff && b[11] == 0xff;
    if (mapped) return is_forbidden_address(IpAddress::v4(b[12], b[13], b[14], b[15]));
    bool zero_prefix = std::all_of(b.begin(), b.begin() + 15, [](uint8_t x) { return x == 0; });
    if (zero_prefix && (b[15] == 0 || b[15] == 1)) return true;  // :: and ::1
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return true;       // fe80::/10
    return b[0] == 0xff;                                           // ff00::/8
  }
  // The whole of 0.0.0.0/8 is refused, not only 0.0.0.0: Linux delivers
  // connections to those addresses to the local machine.
  if (b[0] == 0 || b[0] == 127) return true;
  if (b[0] == 169 && b[1] == 254) return true;
  if (b[0] == 255 && b[1] == 255 && b[2] == 255 && b[3] == 255) return true;
  return b[0] >= 224 && b[0] <= 239;
}

const Resolver& system_resolver() {
  // Built on first use, so a default AddressRules works even during static initialization.
  static const SystemResolver resolver;
  return resolver;
}

std::string forbidden_address_message(std::string_view host) {
  return fmt::format("不允许订阅本机 / 链路本地地址：{}", host);
}

store::Result<SubscriptionUrl> check_subscription_url(std::string_view text,
                                                      const AddressRules& rules) {
  const std::string input(text);
  auto parsed = domain::parse_url(input);
  if (!parsed)
    return std::unexpected(refused(parsed.error()).context("订阅地址不合法：" + input));
  if (parsed->scheme != "http" && parsed->scheme != "https")
    return std::unexpected(refused("订阅地址只能是 http/https"));
  if (!parsed->host) return std::unexpected(refused("订阅地址缺少主机名"));

  SubscriptionUrl out;
  out.url = parsed->href;
  out.scheme = parsed->scheme;
  out.host = parsed->host->text;
  // value_or evaluates its argument even when the URL names a port, so the dereference relies on
  // the scheme test above having left only http or https.
  out.port = parsed->port.value_or(*domain::default_port(out.scheme));
  // A literal host is judged as its address rather than sent to the
  // resolver, which cannot read brackets.
  switch (parsed->host->kind) {
    case domain::UrlHost::Kind::Ipv4: {
      const uint32_t a = parsed->host->ipv4;
      out.addresses.push_back(IpAddress::v4(static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                                            static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)));
      break;
    }
    case domain::UrlHost::Kind::Ipv6: {
      IpAddress ip;
      ip.v6 = true;
      for (size_t i = 0; i < 8; ++i) {
        // Each 16-bit group is written high byte first: a first group of 0xfe80 gives bytes[0] =
        // 0xfe and bytes[1] = 0x80, the layout the prefix tests expect.
        ip.bytes[2 * i] = static_cast<uint8_t>(parsed->host->ipv6[i] >> 8);
        ip.bytes[2 * i + 1] = static_cast<uint8_t>(parsed->host->ipv6[i]);
      }
      out.addresses.push_back(ip);
      break;
    }
    case domain::UrlHost::Kind::Domain:
      break;
  }
  out.literal = !out.addresses.empty();

  if (out.literal) {
    if (rules.forbidden(out.addresses.front()))
      return std::unexpected(refused(forbidden_address_message(out.host)));
    return out;
  }
  auto resolved = rules.resolver->resolve(out.host, out.port);
  if (!resolved)
    return std::unexpected(refused(resolved.error()).context("解析域名失败：" + out.host));
  for (const IpAddress& ip : *resolved)
    if (rules.forbidden(ip)) return std::unexpected(refused(forbidden_address_message(out.host)));
  out.addresses = std::move(*resolved);
  return out;
}

}  // namespace tamrisk::ics
