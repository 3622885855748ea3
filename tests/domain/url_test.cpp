/*
 * Runs the URL reader over tables of spellings and compares what comes back: the host's text, the
 * error, or the whole address written out again. Rows are parsed independently and share no state.
 * A parse yields either a value or an error text, so the tests settle which one they hold before
 * they look inside.
 */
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
    // The host is optional even after a successful parse, so it is checked before its text is
    // read.
    ASSERT_TRUE(parsed->host) << c.url;
    EXPECT_EQ(parsed->host->text, c.want) << c.url;
  }
}

// Cases of the URL Standard's own tests: an address of a special scheme
// whose host is empty does not parse, however the empty host is spelled.
TEST(UrlReader, SpecialSchemesWithAnEmptyHostDoNotParse) {
  const char* cases[] = {
      "http://",
      "https://",
      "ws://",
      "ftp://",
      "http:",
      "http:/",
      "http://?",
      "http://#",
      "http://:443",
      "https://:443/a.ics",
      "http://@/www.example.com",
      "http:@/www.example.com",
      "http:/@/www.example.com",
      "http://user@/www.example.com",
      "http://a:b@/www.example.com",
      "http::@/www.example.com",
      "http:/:@/www.example.com",
      "http://@:www.example.com",
      "http:@:www.example.com",
      "http:/@:www.example.com",
  };
  for (const char* url : cases) {
    auto parsed = parse_url(url);
    EXPECT_FALSE(parsed) << url << " read as " << parsed->href;
    if (!parsed) {
      // error() may be read only when there is no value, hence the guard around it.
      EXPECT_EQ(parsed.error(), "empty host") << url;
    }
  }
  // Where the standard allows an empty host, the reader does too.
  for (const char* url : {"file:///tmp/x", "sc://@/", "sc://"}) {
    auto parsed = parse_url(url);
    ASSERT_TRUE(parsed) << url << ": " << parsed.error();
    // Success here means a missing host, not a host with empty text.
    EXPECT_FALSE(parsed->host) << url;
  }
}

TEST(UrlReader, WritesTheAddressOutAsTheStandardDoes) {
  const Case cases[] = {
      {"HTTP://EXAMPLE.COM", "http://example.com/"},
      {"http:example.com/", "http://example.com/"},
      {"http:/example.com/", "http://example.com/"},
      {"http:\\\\www.example.com\\foo", "http://www.example.com/foo"},
      {"http://:@www.example.com", "http://www.example.com/"},
      {"http:a:@www.example.com", "http://a@www.example.com/"},
      {"http://a@b@c/", "http://a%40b@c/"},
      {"http://example.com:80/", "http://example.com/"},
      {"https://example.com:443/x", "https://example.com/x"},
      {"http://example.com:/x", "http://example.com/x"},
      {"http://example.com:8080", "http://example.com:8080/"},
      {"http://example.com?x", "http://example.com/?x"},
      {"http://example.com/foo/../bar", "http://example.com/bar"},
      {"http://example.com/foo/./bar/.", "http://example.com/foo/bar/"},
      {"http://example.com/foo/%2e%2E/bar", "http://example.com/bar"},
      {"http://example.com/../../x", "http://example.com/x"},
      {"http://example.com/a b\"c", "http://example.com/a%20b%22c"},
      {"http://example.com/?q=a b'", "http://example.com/?q=a%20b%27"},
      {"http://example.com/%41/#frag", "http://example.com/%41/"},
      {"http://example.com/\xE4\xBD\xA0", "http://example.com/%E4%BD%A0"},
      {"http://0x7f.1/", "http://127.0.0.1/"},
      {"http://[::ffff:127.0.0.1]:8080/", "http://[::ffff:7f00:1]:8080/"},
      {"sc://host/a/../b?c'", "sc://host/b?c'"},
      {"sc://host", "sc://host"},
  };
  for (const Case& c : cases) {
    auto parsed = parse_url(c.url);
    ASSERT_TRUE(parsed) << c.url << ": " << parsed.error();
    EXPECT_EQ(parsed->href, c.want) << c.url;
  }
  auto parsed = parse_url("https://u:p@example.com:8443/p?q");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->username, "u");
  EXPECT_EQ(parsed->password, "p");
  EXPECT_EQ(parsed->port, 8443);
  // The path keeps its leading slash, whereas the query comes without its question mark.
  EXPECT_EQ(parsed->path, "/p");
  EXPECT_EQ(parsed->query, "q");
}

}  // namespace
}  // namespace tamrisk::domain
