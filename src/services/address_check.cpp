#include "services/address_check.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace tamrisk::ics {
namespace {

using store::StoreError;

class SystemResolver final : public Resolver {
 public:
  std::expected<std::vector<IpAddress>, std::string> resolve(const std::string& host,
                                                             uint16_t port) const override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) return std::unexpected(std::string(gai_strerror(rc)));
    std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
    std::vector<IpAddress> out;
    for (addrinfo* a = found; a; a = a->ai_next)
      if (auto ip = IpAddress::from_sockaddr(a->ai_addr)) out.push_back(*ip);
    return out;
  }
};

std::string lower_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// One part of a WHATWG IPv4 host: decimal, 0x-hex or 0-octal.
std::optional<uint64_t> ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int base = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    base = 16;
    part.remove_prefix(2);
  } else if (part.size() >= 2 && part[0] == '0') {
    base = 8;
    part.remove_prefix(1);
  }
  uint64_t value = 0;
  for (char c : part) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    if (digit >= base) return std::nullopt;
    value = value * base + digit;
    if (value > 0xFFFFFFFFull) return std::uint64_t{0x100000000ull};  // too big; caller refuses
  }
  return value;
}

bool ends_in_number(std::string_view last) {
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return ipv4_number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
         (last[1] == 'x' || last[1] == 'X');
}

struct Ipv4Host {
  bool is_ipv4 = false;  // the host ends in a number, so it must be an address
  std::optional<IpAddress> address;  // empty when it is one but does not parse
};

// The IPv4 host rules of the URL standard: hex, octal and shortened forms and
// a trailing dot all name an address.
Ipv4Host parse_ipv4_host(std::string_view host) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = host.find('.', start);
    parts.push_back(host.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() > 1 && parts.back().empty()) parts.pop_back();
  if (!ends_in_number(parts.back())) return {};
  Ipv4Host out{true, std::nullopt};
  if (parts.size() > 4) return out;
  std::vector<uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = ipv4_number(part);
    if (!n) return out;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return out;
  if (numbers.back() >= (uint64_t{1} << (8 * (5 - numbers.size())))) return out;
  uint64_t value = numbers.back();
  for (size_t i = 0; i + 1 < numbers.size(); ++i) value += numbers[i] << (8 * (3 - i));
  out.address = IpAddress::v4(static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                              static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value));
  return out;
}

struct CurlUrl {
  CURLU* handle = curl_url();
  ~CurlUrl() { curl_url_cleanup(handle); }
  std::optional<std::string> get(CURLUPart part, unsigned flags = 0) const {
    char* text = nullptr;
    if (curl_url_get(handle, part, &text, flags) != CURLUE_OK) return std::nullopt;
    std::string out(text);
    curl_free(text);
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
  static const SystemResolver resolver;
  return resolver;
}

std::string forbidden_address_message(std::string_view host) {
  return fmt::format("不允许订阅本机 / 链路本地地址：{}", host);
}

store::Result<SubscriptionUrl> check_subscription_url(std::string_view text,
                                                      const AddressRules& rules) {
  const std::string input(text);
  auto invalid = [&](std::string cause) {
    return std::unexpected(refused(std::move(cause)).context("订阅地址不合法：" + input));
  };
  CurlUrl url;
  if (!url.handle) return invalid("out of memory");
  CURLUcode rc = curl_url_set(url.handle, CURLUPART_URL, input.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_NO_HOST) return std::unexpected(refused("订阅地址缺少主机名"));
  if (rc != CURLUE_OK) return invalid(curl_url_strerror(rc));

  SubscriptionUrl out;
  out.scheme = lower_ascii(url.get(CURLUPART_SCHEME).value_or(""));
  if (out.scheme != "http" && out.scheme != "https")
    return std::unexpected(refused("订阅地址只能是 http/https"));
  std::string host = lower_ascii(url.get(CURLUPART_HOST).value_or(""));
  if (host.empty()) return std::unexpected(refused("订阅地址缺少主机名"));
  auto port = url.get(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  out.port = static_cast<uint16_t>(port ? std::stoi(*port) : (out.scheme == "https" ? 443 : 80));

  if (host.front() == '[' && host.back() == ']') {
    // A bracketed host is an IPv6 literal; it is judged as that address
    // rather than sent to the resolver, which cannot read brackets.
    auto ip = IpAddress::parse(std::string_view(host).substr(1, host.size() - 2));
    if (!ip) return invalid("invalid IPv6 address");
    out.literal = true;
    out.addresses.push_back(*ip);
  } else {
    Ipv4Host v4 = parse_ipv4_host(host);
    if (v4.is_ipv4 && !v4.address) return invalid("invalid IPv4 address");
    if (v4.address) {
      host = v4.address->text();
      curl_url_set(url.handle, CURLUPART_HOST, host.c_str(), 0);
      out.literal = true;
      out.addresses.push_back(*v4.address);
    }
  }
  out.host = host;

  if (out.literal) {
    if (rules.forbidden(out.addresses.front()))
      return std::unexpected(refused(forbidden_address_message(out.host)));
  } else {
    auto resolved = rules.resolver->resolve(out.host, out.port);
    if (!resolved)
      return std::unexpected(refused(resolved.error()).context("解析域名失败：" + out.host));
    for (const IpAddress& ip : *resolved)
      if (rules.forbidden(ip)) return std::unexpected(refused(forbidden_address_message(out.host)));
    out.addresses = std::move(*resolved);
  }
  out.url = url.get(CURLUPART_URL).value_or(input);
  return out;
}

}  // namespace tamrisk::ics
