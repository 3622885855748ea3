/*
 * Checks which addresses a calendar subscription may be fetched from, first by judging single IP
 * addresses, then by passing whole URLs through check_subscription_url. The URL tests share a
 * fixture whose resolver answers from a fixed table, so no real DNS lookup takes part in their
 * results. That resolver also logs the names it was asked for, which lets a test prove that a
 * refusal came before any lookup. Outcomes are mostly compared as full message texts, so a change
 * in wording fails here too.
 */
#include "services/address_check.h"

#include <gtest/gtest.h>

#include <map>

namespace tamrisk::ics {
namespace {

// Answers from a fixed table and remembers which names were asked.
class TableResolver final : public Resolver {
 public:
  // A host missing from the map fails to resolve, while a host mapped to an empty vector resolves
  // successfully to no addresses; the tests use both.
  std::map<std::string, std::expected<std::vector<IpAddress>, std::string>> answers;
  // Mutable because resolve() is const. Entries are "host:port" in the order of the calls.
  mutable std::vector<std::string> asked;

  std::expected<std::vector<IpAddress>, std::string> resolve(const std::string& host,
                                                             uint16_t port) const override {
    // Logged before the table is searched, so failed lookups are recorded as well.
    asked.push_back(host + ":" + std::to_string(port));
    auto it = answers.find(host);
    if (it == answers.end()) return std::unexpected(std::string("Name or service not known"));
    return it->second;
  }
};

// Dereferences the parse result unchecked, so pass only well-formed literals.
IpAddress ip(std::string_view text) { return *IpAddress::parse(text); }

TEST(AddressCheck, ForbiddenAddressTable) {
  struct Case {
    const char* address;
    bool forbidden;
  };
  const Case cases[] = {
      {"127.0.0.1", true},        {"127.255.0.9", true},      {"0.0.0.0", true},
      {"0.1.2.3", true},          {"169.254.1.1", true},      {"169.253.1.1", false},
      {"255.255.255.255", true},  {"255.255.255.254", false}, {"224.0.0.1", true},
      {"239.255.255.255", true},  {"240.0.0.1", false},       {"10.0.0.5", false},
      {"172.16.0.1", false},      {"192.168.1.10", false},    {"100.64.0.1", false},
      {"8.8.8.8", false},         {"::", true},               {"::1", true},
      {"::2", false},             {"fe80::1", true},          {"febf::1", true},
      {"fec0::1", false},         {"ff02::1", true},          {"fc00::1", false},
      {"2001:db8::1", false},     {"::ffff:127.0.0.1", true}, {"::ffff:169.254.9.9", true},
      {"::ffff:192.168.1.1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_forbidden_address(ip(c.address)), c.forbidden) << c.address;
}

class CheckTest : public ::testing::Test {
 protected:
  // loop6.example lists a public address before ::1, so a check that looked only at the first
  // answer would let it through. The rules keep a pointer to the fixture's resolver, which is
  // declared before them and so outlives them.
  CheckTest() {
    resolver.answers["calendar.example"] = std::vector{ip("93.184.216.34"), ip("2606:2800::1")};
    resolver.answers["lan.example"] = std::vector{ip("192.168.1.20")};
    resolver.answers["loop6.example"] = std::vector{ip("93.184.216.34"), ip("::1")};
    resolver.answers["mapped.example"] = std::vector{ip("::ffff:127.0.0.1")};
    resolver.answers["empty.example"] = std::vector<IpAddress>{};
    rules.resolver = &resolver;
  }

  // Folds both outcomes into one string, so a table can expect either "passed" or the exact error
  // text.
  std::string refusal(std::string_view url) {
    auto checked = check_subscription_url(url, rules);
    return checked ? std::string("passed") : checked.error().full_text();
  }

  TableResolver resolver;
  AddressRules rules;
};

TEST_F(CheckTest, SchemeAndHostRules) {
  EXPECT_EQ(refusal("ftp://calendar.example/a.ics"), "订阅地址只能是 http/https");
  EXPECT_EQ(refusal("webcal://calendar.example/a.ics"), "订阅地址只能是 http/https");
  EXPECT_EQ(refusal("HTTP://calendar.example/a.ics"), "passed");
  EXPECT_EQ(refusal("https://calendar.example/a.ics"), "passed");
  EXPECT_TRUE(refusal("not a url").starts_with("订阅地址不合法：not a url: ")) << refusal("not a url");
}

// An http or https address whose host is empty does not parse at all, as
// the URL Standard has it: it is refused as an invalid address naming the
// text, not as one that merely lacks a host.
TEST_F(CheckTest, EmptyHostsAreAddressesThatDoNotParse) {
  for (std::string url : {"http://", "https://", "http:", "http:/", "http://?x", "https://:443/a.ics",
                          "http://user@/a.ics", "http://a:b@/a.ics", "http://@:calendar.example"})
    EXPECT_EQ(refusal(url), "订阅地址不合法：" + url + ": empty host") << url;
  EXPECT_TRUE(resolver.asked.empty());
}

TEST_F(CheckTest, RequestsTheAddressAsTheStandardWritesIt) {
  // The first case drops the default port 80, the "a/.." pair and the fragment; the second
  // supplies the missing slashes and turns spaces into %20.
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP://Calendar.EXAMPLE:80/a/../feed.ics#top", "http://calendar.example/feed.ics"},
      {"https:calendar.example/x y.ics?k=a b", "https://calendar.example/x%20y.ics?k=a%20b"},
      {"http://0x7f.0.0.2:8080", "http://127.0.0.2:8080/"},
  };
  rules.forbidden = [](const IpAddress&) { return false; };
  for (const auto& [text, requested] : cases) {
    auto checked = check_subscription_url(text, rules);
    ASSERT_TRUE(checked) << text << ": " << checked.error().full_text();
    EXPECT_EQ(checked->url, requested) << text;
  }
}

TEST_F(CheckTest, LiteralAddressesAreJudgedWithoutResolving) {
  struct Case {
    const char* url;
    const char* result;
  };
  const Case cases[] = {
      {"http://127.0.0.1/a.ics", "不允许订阅本机 / 链路本地地址：127.0.0.1"},
      {"http://169.254.1.1/a.ics", "不允许订阅本机 / 链路本地地址：169.254.1.1"},
      {"http://224.0.0.1/a.ics", "不允许订阅本机 / 链路本地地址：224.0.0.1"},
      {"http://0x7f.1/a.ics", "不允许订阅本机 / 链路本地地址：127.0.0.1"},
      {"http://2130706433/a.ics", "不允许订阅本机 / 链路本地地址：127.0.0.1"},
      {"http://0177.0.0.1/a.ics", "不允许订阅本机 / 链路本地地址：127.0.0.1"},
      {"http://127.0.0.1./a.ics", "不允许订阅本机 / 链路本地地址：127.0.0.1"},
      {"http://0.0.0.0/a.ics", "不允许订阅本机 / 链路本地地址：0.0.0.0"},
      {"http://0.1.2.3/a.ics", "不允许订阅本机 / 链路本地地址：0.1.2.3"},
      {"http://[::1]/a.ics", "不允许订阅本机 / 链路本地地址：[::1]"},
      {"http://[::ffff:127.0.0.1]:8080/a.ics", "不允许订阅本机 / 链路本地地址：[::ffff:7f00:1]"},
      {"http://[fe80::1]/a.ics", "不允许订阅本机 / 链路本地地址：[fe80::1]"},
      {"http://192.168.1.10/a.ics", "passed"},
      {"http://10.0.0.5:8080/a.ics", "passed"},
      {"http://[2001:db8::1]/a.ics", "passed"},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal(c.url), c.result) << c.url;
  EXPECT_TRUE(resolver.asked.empty());
}

TEST_F(CheckTest, ResolvedNamesAreJudgedByEveryAddress) {
  // One forbidden address among several is enough to refuse the name, and the message gives the
  // host name rather than the address.
  EXPECT_EQ(refusal("http://loop6.example/a.ics"), "不允许订阅本机 / 链路本地地址：loop6.example");
  EXPECT_EQ(refusal("http://mapped.example/a.ics"),
            "不允许订阅本机 / 链路本地地址：mapped.example");
  EXPECT_EQ(refusal("http://lan.example/a.ics"), "passed");
  // With no addresses there is nothing to forbid, so the check passes.
  EXPECT_EQ(refusal("http://empty.example/a.ics"), "passed");
  EXPECT_EQ(refusal("http://nowhere.example/a.ics"),
            "解析域名失败：nowhere.example: Name or service not known");
}

TEST_F(CheckTest, HostIsLowerCasedAndPortDefaulted) {
  auto checked = check_subscription_url("HTTPS://Calendar.EXAMPLE/feed.ics", rules);
  ASSERT_TRUE(checked) << checked.error().full_text();
  EXPECT_EQ(checked->scheme, "https");
  EXPECT_EQ(checked->host, "calendar.example");
  EXPECT_EQ(checked->port, 443);
  EXPECT_FALSE(checked->literal);
  EXPECT_EQ(checked->addresses.size(), 2u);
  // Run for its entry in the log: an explicit port reaches the resolver as given, whereas the
  // first call got 443 from its scheme.
  ASSERT_TRUE(check_subscription_url("http://calendar.example:8081/x", rules));
  EXPECT_EQ(resolver.asked, (std::vector<std::string>{"calendar.example:443",
                                                      "calendar.example:8081"}));
}

}  // namespace
}  // namespace tamrisk::ics
