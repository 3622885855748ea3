#include "store/relay.h"

#include <gtest/gtest.h>

namespace tamrisk::sync {
namespace {

constexpr const char* kOk = "";
constexpr const char* kHttpOnlyLocal = "http 中继只允许本机（127.0.0.1 / localhost）；公网请用 https";
constexpr const char* kLocalRefused = "中继地址不能是本机 / 链路本地地址";
constexpr const char* kScheme = "中继地址只能是 http/https";
constexpr const char* kNoHost = "中继地址缺少主机名";

std::string verdict(std::string_view url, std::optional<std::string_view> allowed = std::nullopt) {
  auto status = check_relay_url_against(url, allowed);
  return status ? "" : status.error().full_text();
}

struct Case {
  const char* url;
  const char* want;
};

TEST(RelayUrl, AddressRulesWithoutAllowList) {
  const Case cases[] = {
      {"http://localhost", kOk},
      {"http://localhost:8080/relay", kOk},
      {"http://127.0.0.1", kOk},
      {"http://127.8.9.10:9/x", kOk},
      {"http://[::1]:8787/", kOk},
      {"HTTP://LOCALHOST/", kOk},
      {"http://192.168.1.5", kHttpOnlyLocal},
      {"http://example.com", kHttpOnlyLocal},
      {"http://localhost./", kHttpOnlyLocal},
      {"https://localhost", kOk},
      {"https://relay.example.com/g", kOk},
      {"HTTPS://Relay.Example.COM", kOk},
      {"https://127.0.0.1", kLocalRefused},
      {"https://0.0.0.0", kLocalRefused},
      {"https://169.254.1.1", kLocalRefused},
      {"https://255.255.255.255", kLocalRefused},
      {"https://224.0.0.1", kLocalRefused},
      {"https://[::1]", kLocalRefused},
      {"https://[::]", kLocalRefused},
      {"https://[fe80::1]", kLocalRefused},
      {"https://[febf::1]", kLocalRefused},
      {"https://[ff02::1]", kLocalRefused},
      {"https://10.0.0.1", kOk},
      {"https://[fd00::1]", kOk},
      {"https://[fec0::1]", kOk},
      // IPv4 written in the shorthand, hex and octal forms the parser
      // normalises before the rules look at it.
      {"https://0x7f.1", kLocalRefused},
      {"https://2130706433", kLocalRefused},
      {"https://0177.0.0.1", kLocalRefused},
      {"http://0x7f000001/", kOk},
      {"https://0xA9FE0101", kLocalRefused},
      // An IPv4-mapped IPv6 address is judged by the address it stands for.
      {"https://[::ffff:127.0.0.1]", kLocalRefused},
      {"https://[::ffff:7f00:1]/x", kLocalRefused},
      {"https://[::ffff:169.254.9.9]", kLocalRefused},
      {"http://[::ffff:127.0.0.1]:8787", kOk},
      {"https://[::ffff:10.0.0.1]", kOk},
      {"https://[::ffff:192.168.1.1]", kOk},
      {"http://[::ffff:192.168.1.1]", kHttpOnlyLocal},
      {"ftp://relay.example.com", kScheme},
      {"ws://localhost", kScheme},
      {"ssh://host", kScheme},
      {"mailto:someone@example.com", kNoHost},
      {"localhost:8080", kNoHost},
      {"file:///tmp/relay", kNoHost},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.url), c.want) << c.url;
}

TEST(RelayUrl, UnparsableAddressesNameTheParsersReason) {
  const Case cases[] = {
      {"", "中继地址不合法：relative URL without a base"},
      {"relay.example.com", "中继地址不合法：relative URL without a base"},
      {"/g/abc", "中继地址不合法：relative URL without a base"},
      {"https://", "中继地址不合法：empty host"},
      {"https://user@/x", "中继地址不合法：empty host"},
      {"https://example.com:99999", "中继地址不合法：invalid port number"},
      {"https://example.com:80x", "中继地址不合法：invalid port number"},
      {"https://[::1", "中继地址不合法：invalid IPv6 address"},
      {"https://[1:2:3]", "中继地址不合法：invalid IPv6 address"},
      {"https://1.2.3.256", "中继地址不合法：invalid IPv4 address"},
      {"https://1.2.3.4.5", "中继地址不合法：invalid IPv4 address"},
      {"https://exa mple.com", "中继地址不合法：invalid domain character"},
      {"https://ex%25ample.com", "中继地址不合法：invalid domain character"},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.url), c.want) << c.url;
}

TEST(RelayUrl, AllowListMatchesExactHosts) {
  const char* list = " relay.example.com , 127.0.0.1,[fd00::1]";
  const Case cases[] = {
      {"https://relay.example.com/any/path", kOk},
      {"http://127.0.0.1:9999", kOk},
      {"https://[fd00::1]/", kOk},
      {"https://other.example.com",
       "中继主机 other.example.com 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里"},
      {"http://localhost", "中继主机 localhost 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里"},
      {"https://[fd00::2]", "中继主机 [fd00::2] 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里"},
      // The address rules come first.
      {"http://relay.example.com", kHttpOnlyLocal},
  };
  for (const Case& c : cases) EXPECT_EQ(verdict(c.url, list), c.want) << c.url;

  EXPECT_EQ(verdict("https://[fd00::1]", "fd00::1"),
            "中继主机 [fd00::1] 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里");
}

TEST(RelayUrl, SetButEmptyAllowListRefusesEveryRelay) {
  for (const char* list : {"", " , ,", "\t"})
    EXPECT_EQ(verdict("http://127.0.0.1", list),
              "中继主机 127.0.0.1 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里")
        << list;
}

TEST(RelayUrl, AllowListThatIsNotUtf8StillRestricts) {
  std::string list = "relay.example.com,\xFF\xFE";
  EXPECT_EQ(verdict("https://relay.example.com", list), kOk);
  EXPECT_EQ(verdict("https://evil.example", list),
            "中继主机 evil.example 不在 TAMRISK_RELAY_ALLOWED_HOSTS 白名单里");
}

// What requests are built from: the address the rules judged, written out
// again, never the text as given, which an HTTP client may read otherwise.
TEST(RelayUrl, AnAllowedAddressIsAnsweredAsTheReaderWritesItOut) {
  const Case cases[] = {
      {"http://127.0.0.1:8787", "http://127.0.0.1:8787/"},
      {"HTTPS://Relay.Example.COM:443/g/", "https://relay.example.com/g/"},
      {"http://localhost:9\\@10.0.0.5:1/x", "http://localhost:9/@10.0.0.5:1/x"},
      {"https://relay.example.com/#frag", "https://relay.example.com/"},
  };
  for (const Case& c : cases) {
    auto checked = check_relay_url_against(c.url, std::nullopt);
    ASSERT_TRUE(checked) << c.url;
    EXPECT_EQ(*checked, c.want) << c.url;
  }
}

}  // namespace
}  // namespace tamrisk::sync
