#include "domain/url.h"

#include <gtest/gtest.h>

namespace tamrisk::domain {
namespace {

struct Case {
  const char* url;
  const char* want;
};

TEST(UrlReader, NormalisesHosts) {
  const Case cases[] = {
      {"https://EXAMPLE.com.", "example.com."},
      {"https://0x7f.1:443", "127.0.0.1"},
      {"https://010.0.0.1", "8.0.0.1"},
      {"https://1.2.3", "1.2.0.3"},
      {"https://[0:0:0:0:0:0:0:1]", "[::1]"},
      {"https://[2001:DB8:0:0:1:0:0:1]", "[2001:db8::1:0:0:1]"},
      {"https://[::ffff:127.0.0.1]", "[::ffff:7f00:1]"},
      {"https://user:pw@host.example/x?y#z", "host.example"},
      {"https:\\\\host.example\\x", "host.example"},
      {"  https://host.example\t/  ", "host.example"},
      {"https://b\xC3\xBC" "cher.example", "xn--bcher-kva.example"},
      {"https://\xEF\xBC\xA5XAMPLE.com", "example.com"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_url(c.url);
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error();
    ASSERT_TRUE(parsed->host) << c.url;
    EXPECT_EQ(parsed->host->text, c.want) << c.url;
  }
}

}  // namespace
}  // namespace tamrisk::domain
