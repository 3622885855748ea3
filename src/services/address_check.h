// The address check of calendar subscriptions: the program never fetches a
// feed from its own machine or from link-local, multicast or broadcast
// addresses. Private network ranges stay allowed (a calendar served inside the
// local network can be subscribed).
//
// The address is read by the URL reader (domain/url.h), so an http or https
// address without a host does not parse at all; what is requested is the
// address as the reader writes it out. The check takes its resolver and its
// address policy as a parameter. The
// defaults are the system resolver and is_forbidden_address; only tests pass
// others (a loopback test server is otherwise refused). Nothing here reads the
// environment.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/store_error.h"

struct sockaddr;

namespace tamrisk::ics {

struct IpAddress {
  bool v6 = false;
  std::array<uint8_t, 16> bytes{};  // an IPv4 address uses the first four

  static IpAddress v4(uint8_t a, uint8_t b, uint8_t c, uint8_t d);
  // Dotted-decimal IPv4 or IPv6 without brackets; the whole text must parse.
  static std::optional<IpAddress> parse(std::string_view text);
  static std::optional<IpAddress> from_sockaddr(const sockaddr* address);
  std::string text() const;

  bool operator==(const IpAddress&) const = default;
};

// Loopback, unspecified, link-local, broadcast and multicast addresses, with an
// IPv4-mapped IPv6 address judged as its IPv4 address.
bool is_forbidden_address(const IpAddress& address);

// Host and port to socket addresses, in the resolver's order.
class Resolver {
 public:
  virtual ~Resolver() = default;
  // The error text is the resolver's own.
  virtual std::expected<std::vector<IpAddress>, std::string> resolve(const std::string& host,
                                                                     uint16_t port) const = 0;
};
const Resolver& system_resolver();

struct AddressRules {
  const Resolver* resolver = &system_resolver();
  std::function<bool(const IpAddress&)> forbidden = is_forbidden_address;
};

struct SubscriptionUrl {
  std::string url;     // the address as the URL reader writes it: what is requested
  std::string scheme;  // "http" or "https"
  std::string host;    // the host text messages name (IPv6 keeps its brackets)
  uint16_t port = 0;
  bool literal = false;               // the host is an IP address
  std::vector<IpAddress> addresses;   // the literal, or what the resolver answered
};

// Refuses with "订阅地址不合法：…", "订阅地址只能是 http/https", "订阅地址缺少主机名",
// "不允许订阅本机 / 链路本地地址：<host>" or "解析域名失败：<host>".
store::Result<SubscriptionUrl> check_subscription_url(std::string_view text,
                                                      const AddressRules& rules = {});

// The message of a forbidden literal, resolved or connected address.
std::string forbidden_address_message(std::string_view host);

}  // namespace tamrisk::ics
