// The proxy settings as pure functions of the environment, and the HTTP client
// against the fake outside service: gzip, charsets, cut and capped bodies,
// dropped connections, TLS with and without the test CA.
#include <gtest/gtest.h>

#include <map>

#include "services/api_proxy.h"
#include "support/fake_outside.h"
#include "support/outside_env.h"

namespace tamrisk::api_proxy {
namespace {

using testing::FakeOutside;

// The map moves into the returned function, so the reader stays usable after the caller's map is
// gone. A name that is absent gives nullopt while one set to "" gives an empty string, and the
// tests below depend on telling these apart.
platform::EnvReader env_of(std::map<std::string, std::string> values) {
  return [values = std::move(values)](std::string_view name) -> std::optional<std::string> {
    auto it = values.find(std::string(name));
    if (it == values.end()) return std::nullopt;
    return it->second;
  };
}

TEST(ApiProxy, BaseUrlFollowsTheVariable) {
  struct Case {
    std::optional<std::string> value;
    std::optional<std::string> base;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},  // the build's default base is empty: off
      {"off", std::nullopt},
      {"", std::nullopt},
      {"  \t", std::nullopt},
      {"OFF", "OFF"},
      {" off ", " off "},
      {"https://proxy.test//", "https://proxy.test"},
      {" https://proxy.test/ ", " https://proxy.test/ "},
      {"///", ""},
  };
  for (const Case& c : cases) {
    std::map<std::string, std::string> values;
    // The unset row leaves the name out of the map, so it reaches the code as nullopt and not as
    // "".
    if (c.value) values["TAMRISK_API_PROXY"] = *c.value;
    auto env = env_of(values);
    EXPECT_EQ(base_url(env), c.base) << c.value.value_or("(unset)");
    // For "///" this expects true, because being enabled depends on a base being there, not on its
    // length.
    EXPECT_EQ(enabled(env), c.base.has_value());
  }
}

TEST(ApiProxy, UrlForAndToken) {
  auto on = env_of({{"TAMRISK_API_PROXY", "https://proxy.test//"}, {"TAMRISK_API_PROXY_TOKEN", " tok \n"}});
  EXPECT_EQ(url_for("/v1/feishu/token", on), "https://proxy.test/v1/feishu/token");
  EXPECT_EQ(token(on), "tok");
  auto off = env_of({{"TAMRISK_API_PROXY", "off"}, {"TAMRISK_API_PROXY_TOKEN", "   "}});
  // With the proxy off the base adds nothing and the path comes back alone, so a caller has to
  // check enabled() before using the result as a full address.
  EXPECT_EQ(url_for("/v1/weather", off), "/v1/weather");
  EXPECT_EQ(token(off), "");  // blanks give the build's default, empty here

  http::Request request;
  // The old header is in lower case on purpose: header names match without regard to case. The old
  // entry is removed and the new one goes to the end, so Accept moves to index 0 and the count
  // stays at 2 without a second authorization header.
  request.headers = {{"authorization", "old"}, {"Accept", "x"}};
  authorized_request(request, on);
  ASSERT_EQ(request.headers.size(), 2u);
  EXPECT_EQ(request.headers[1], (std::pair<std::string, std::string>{"Authorization", "Bearer tok"}));
}

TEST(ApiProxy, DirectBaseTakesTheOverride) {
  EXPECT_EQ(direct_base("TAMRISK_RESEND_BASE", "https://api.resend.com", env_of({})), "https://api.resend.com");
  // The override loses its trailing slash, so a path starting with "/" can be joined to it. A
  // blank override, as in the last check, falls back to the given default.
  EXPECT_EQ(direct_base("TAMRISK_RESEND_BASE", "https://d", env_of({{"TAMRISK_RESEND_BASE", "http://h:1/"}})),
            "http://h:1");
  EXPECT_EQ(direct_base("TAMRISK_RESEND_BASE", "https://d", env_of({{"TAMRISK_RESEND_BASE", " "}})), "https://d");
}

TEST(ApiProxy, StatusTextAndCharacterCut) {
  EXPECT_EQ(status_text(422), "422 Unprocessable Entity");
  EXPECT_EQ(status_text(429), "429 Too Many Requests");
  EXPECT_EQ(status_text(599), "599 <unknown status code>");
  // The limit counts characters, not bytes. Each of these characters takes three bytes in UTF-8,
  // so 2 keeps six bytes and never splits one.
  EXPECT_EQ(first_chars("天气很好", 2), "天气");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

class Client : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = FakeOutside::start();
    // A fatal failure in SetUp makes the framework skip the test body, so get() never uses a null
    // fake.
    ASSERT_TRUE(fake);
  }
  // The request is taken by value, so a test can change its own copy and send it again. Whatever
  // url it carried is overwritten, and the client sees an empty environment instead of the
  // machine's.
  std::expected<http::Answer, http::Failure> get(const std::string& path, http::Request request = {}) {
    request.url = fake->base() + path;
    return http_client(env_of({})).send(request);
  }
  std::unique_ptr<FakeOutside> fake;
};

TEST_F(Client, SendsTheRequestAsGivenAndReadsTheAnswer) {
  fake->script("POST", "/echo", {.status = 201, .body = "好", .content_type = "text/plain", .gzip = true});
  http::Request request;
  request.method = "POST";
  request.headers = {{"X-Test", "1"}};
  request.body = std::string(100'000, 'b');  // no "Expect: 100-continue" wait
  auto answer = get("/echo?a=1&b=%20", request);
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 201);
  EXPECT_EQ(answer->text(), "好");  // gzip undone; no charset means UTF-8
  auto seen = fake->requests_to("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  // The query arrives exactly as written. A client that encoded it once more would have turned %20
  // into %2520.
  EXPECT_EQ(seen[0].query, "a=1&b=%20");
  EXPECT_EQ(seen[0].header("X-Test"), "1");
  EXPECT_FALSE(seen[0].has_header("Expect"));
  EXPECT_EQ(seen[0].body.size(), 100'000u);
}

TEST_F(Client, DecodesTheNamedCharset) {
  // "天气" in GBK.
  fake->script("GET", "/gbk", {.body = "\xcc\xec\xc6\xf8", .content_type = "text/plain; charset=GBK"});
  auto answer = get("/gbk");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->text(), "天气");
}

TEST_F(Client, LongBodiesAreCutOrRefused) {
  fake->script("GET", "/long", {.body = std::string(5000, 'x')});
  http::Request capped;
  // The body of 5000 bytes is five times the limit. By default that is an error and no partial
  // body is handed over; with cut_long_body set, the same answer succeeds with its first 1000
  // bytes.
  capped.body_limit = 1000;
  auto refused = get("/long", capped);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::Failure::Kind::TooLarge);
  capped.cut_long_body = true;
  auto cut = get("/long", capped);
  ASSERT_TRUE(cut) << cut.error().message;
  EXPECT_EQ(cut->body, std::string(1000, 'x'));
}

TEST_F(Client, FailuresNeverNameTheAddress) {
  fake->script("GET", "/drop", {.drop = true});
  // The query can carry a key, so the message of a failed request must leave it out. The message
  // is also printed when the check fails, to show what leaked.
  auto dropped = get("/drop?key=secret-key");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error().message.find("secret-key"), std::string::npos) << dropped.error().message;

  // This request is sent without get(), which would put the fake's own address in front of the
  // path.
  http::Request nowhere;
  nowhere.url = std::string(testing::kNowhere) + "/emails?key=secret-key";
  auto refused = http_client(env_of({})).send(nowhere);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, http::Failure::Kind::Connect);
  EXPECT_EQ(refused.error().message.find("secret-key"), std::string::npos) << refused.error().message;
}

TEST(ClientTls, TrustsTheCertificatesOfSslCertFile) {
  auto fake = FakeOutside::start({.tls = true});
  ASSERT_TRUE(fake);
  http::Request request;
  request.url = fake->base() + "/v3/ip";
  auto untrusted = http_client(env_of({})).send(request);
  ASSERT_FALSE(untrusted);  // the test CA is not among the platform's

  // The same request is sent again and only the environment differs, so the success can only come
  // from the CA file named in SSL_CERT_FILE.
  auto trusted = http_client(env_of({{"SSL_CERT_FILE", fake->ca_file().string()}})).send(request);
  ASSERT_TRUE(trusted) << trusted.error().message << "\n" << fake->output();
  EXPECT_EQ(trusted->status, 200);

}

}  // namespace
}  // namespace tamrisk::api_proxy
