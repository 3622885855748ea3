// The AMap client against the fake outside service, directly over TLS with
// the test CA and through the proxy, and its pure helpers as tables.
#include <gtest/gtest.h>

#include "services/amap.h"
#include "support/fake_outside.h"
#include "support/fake_outside_suite.h"
#include "support/outside_env.h"

namespace tamrisk::amap {
namespace {

using testing::FakeOutside;
using testing::OutsideEnv;

TEST(AmapText, CoordinatesAndNumbers) {
  struct Case {
    double value;
    std::string shortest, five;
  };
  // The first text is the shortest decimal that reads back as the same double, written without an
  // exponent even for 1e-7 and 1e21; 0.1 + 0.2 therefore needs all 17 digits. The second is
  // rounded to five places, so 1e-7 becomes 0.00000.
  const Case cases[] = {
      {116, "116", "116.00000"},
      {116.397128, "116.397128", "116.39713"},
      {-90, "-90", "-90.00000"},
      {180.5, "180.5", "180.50000"},
      {1e-7, "0.0000001", "0.00000"},
      {-33.5, "-33.5", "-33.50000"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000"},
      {1e21, "1000000000000000000000", "1000000000000000000000.00000"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(coordinate_text(c.value), c.shortest);
    EXPECT_EQ(five_decimals(c.value), c.five);
  }
  EXPECT_EQ(parse_number("39.99"), 39.99);
  EXPECT_FALSE(parse_number("39.9,1"));
  EXPECT_FALSE(parse_number(""));
  // The whole text must be one decimal number. An exponent is accepted, but a leading space, a hex
  // prefix or trailing characters make it fail.
  const std::pair<std::string, std::optional<double>> numbers[] = {
      {"116.48", 116.48}, {"-90", -90}, {"1e2", 100}, {" 1", std::nullopt}, {"1;2", std::nullopt},
      {"0x1", std::nullopt}, {"abc", std::nullopt},
  };
  for (const auto& [text, number] : numbers) {
    auto parsed = parse_number(text);
    // Turns a failed parse into nullopt, so that one comparison covers both outcomes and the
    // error's wording plays no part.
    EXPECT_EQ(parsed ? std::optional<double>(*parsed) : std::nullopt, number) << text;
  }
}

TEST(AmapText, PreciseAndExact) {
  // A country or a bare province is too coarse, while a city or anything below it counts as
  // precise. An autonomous region on its own also counts. Text made only of blanks, the
  // ideographic space U+3000 included, does not.
  const std::pair<std::string, bool> places[] = {
      {"北京市东城区东华门街道天安门", true}, {"广东省", false}, {"中华人民共和国", false},
      {"深圳市", true}, {"某直辖地", false}, {"新疆维吾尔自治区", true},
      {"广东省深圳市南山区", true}, {" \u3000", false}, {"", false},
  };
  for (const auto& [text, precise] : places) EXPECT_EQ(is_precise_place(text), precise) << text;
  for (std::string_view level : {"门址", "兴趣点", "门牌号", "道路交叉路口"}) EXPECT_TRUE(is_exact_level(level));
  // Levels are compared exactly and untrimmed: the last entry differs from an accepted level only
  // by its trailing space.
  for (std::string_view level : {"市", "", "兴趣点 "}) EXPECT_FALSE(is_exact_level(level));
}

// Fixture for the tests that talk to the fake service. Its key contains "&", so a key put into the
// query without encoding would split into two parameters and show up in the recorded request.
class Amap : public testing::FakeOutsideSuite<true> {
 protected:
  void SetUp() override {
    FakeOutsideSuite::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so it has to be checked
    // here before env is used.
    if (!HasFatalFailure()) env->set("TAMRISK_AMAP_KEY", "k&y");
  }
  // Scripts the reply to a GET on this path; tests call it again to change the reply. The leading
  // spaces make a reply large while its JSON stays valid.
  void answer(const std::string& path, const std::string& body, int status = 200, size_t leading_spaces = 0) {
    fake_->script("GET", path, {.status = status, .body = body, .leading_spaces = leading_spaces});
  }
  // This member hides the namespace function of the same name, hence the qualified call.
  store::Result<GeoHit> geocode(std::string_view address) { return amap::geocode(api_proxy::http_client(), address); }
  // Flattens a result to "lng,lat|address|city|level", or to "error: " and the message, so a table
  // needs only one expected string.
  static std::string shown(const store::Result<GeoHit>& hit) {
    if (!hit) return "error: " + hit.error().full_text();
    return coordinate_text(hit->lng) + "," + coordinate_text(hit->lat) + "|" + hit->formatted_address + "|" +
           hit->city + "|" + hit->level;
  }
};

TEST_F(Amap, GeocodesDirectlyWithTheKeyInTheQuery) {
  // Blanks around the address, U+3000 included, are trimmed before sending. The space and "&"
  // inside it stay and are encoded as %20 and %26.
  EXPECT_EQ(shown(geocode("  北京市 & 天安门\u3000")), "116.397499,39.908722|北京市东城区天安门|北京市|兴趣点");
  auto seen = fake_->requests_to("/v3/geocode/geo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "key=k%26y&address=%E5%8C%97%E4%BA%AC%E5%B8%82%20%26%20%E5%A4%A9%E5%AE%89%E9%97%A8&output=JSON");
  EXPECT_FALSE(seen[0].has_header("Authorization"));
}

TEST_F(Amap, GoesThroughTheProxyWithItsToken) {
  // With the proxy set no key of our own is needed: the query carries the fixed word "proxy" as
  // its key, and the token travels in the Authorization header.
  env->unset("TAMRISK_AMAP_KEY");
  env->set("TAMRISK_API_PROXY", fake_->base());
  env->set("TAMRISK_API_PROXY_TOKEN", "proxy-token");
  EXPECT_TRUE(geocode("北京").has_value());
  auto seen = fake_->requests_to("/v1/amap/v3/geocode/geo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].query.starts_with("key=proxy&address="));
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer proxy-token");

  // IP location (and the geocoding of its city) and reverse geocoding take the proxy's paths too.
  EXPECT_EQ(shown(locate_ip(api_proxy::http_client())), "116.397499,39.908722|北京市（IP 定位，仅到城市）|北京市|兴趣点");
  auto reverse = reverse_geocode(api_proxy::http_client(), 116, 39.5);
  ASSERT_TRUE(reverse) << reverse.error().full_text();
  const std::pair<std::string, std::string> roads[] = {
      {"/v1/amap/v3/ip", "key=proxy&output=JSON"},
      {"/v1/amap/v3/geocode/regeo", "key=proxy&location=116%2C39.5"},
  };
  for (const auto& [path, query] : roads) {
    auto sent = fake_->requests_to(path);
    ASSERT_EQ(sent.size(), 1u) << path;
    EXPECT_EQ(sent[0].query, query);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer proxy-token") << path;
  }
  // One request came from the first geocode call, the other from locate_ip, which geocodes the
  // city it was given.
  EXPECT_EQ(fake_->requests_to("/v1/amap/v3/geocode/geo").size(), 2u);
  // Nothing may reach the direct paths, or a call would have bypassed the proxy.
  for (std::string_view direct : {"/v3/ip", "/v3/geocode/regeo", "/v3/geocode/geo"})
    EXPECT_TRUE(fake_->requests_to(direct).empty()) << direct;
}

TEST_F(Amap, GeocodingAnswersAndRefusals) {
  struct Case {
    std::string body;
    int status;
    std::string shown;
  };
  // The hints after a refusal depend on the exact code, so the lower-case invalid_user_key gets
  // none. A location is split at its first comma, which is why "1,2,3" fails on the latitude
  // "2,3". The last case shows that the body decides and not the HTTP status, that only the first
  // geocode is used, that a city or level which is not text becomes empty, and that a missing
  // formatted address falls back to the trimmed query.
  const Case cases[] = {
      {R"({"info":"x"})", 200, "error: 高德拒绝了：x "},
      {R"({"status":1,"info":"INVALID_USER_KEY"})", 200,
       "error: 高德拒绝了：INVALID_USER_KEY （key 不对：要用「web服务」那个 key，不是 JS API 的）"},
      {R"({"status":"0","info":"invalid_user_key"})", 200, "error: 高德拒绝了：invalid_user_key "},
      {R"({"status":"0","info":"CUQPS_HAS_EXCEEDED_THE_LIMIT"})", 200,
       "error: 高德拒绝了：CUQPS_HAS_EXCEEDED_THE_LIMIT （配额或频率超了）"},
      {R"({"status":"1"})", 200, "error: 高德返回里没有 geocodes"},
      {R"({"status":"1","geocodes":[]})", 200, "error: 高德没查到「北京」这个地址"},
      {R"({"status":"1","geocodes":[{"location":5}]})", 200, "error: 高德返回里没有 location"},
      {R"({"status":"1","geocodes":[{"location":"1;2"}]})", 200, "error: location 格式不对：1;2"},
      {R"({"status":"1","geocodes":[{"location":"1,2,3"}]})", 200, "error: 纬度不是数字: invalid float literal"},
      {R"({"status":"1","geocodes":[{"location":"x,2"}]})", 200, "error: 经度不是数字: invalid float literal"},
      {"<html>oops</html>", 500, "error: 高德的返回不是 JSON: "},
      {R"({"status":"1","geocodes":[{"location":" 116.48 , 39.99 ","city":[],"level":1},{"location":"0,0"}]})",
       500, "116.48,39.99|北京||"},
  };
  for (const Case& c : cases) {
    answer("/v3/geocode/geo", c.body, c.status);
    std::string got = shown(geocode(" 北京 "));
    // Only the start is compared, since the JSON parser's own message follows it.
    if (c.shown.ends_with("JSON: "))
      EXPECT_TRUE(got.starts_with(c.shown)) << got;
    else
      EXPECT_EQ(got, c.shown) << c.body;
  }
}

TEST_F(Amap, TheKeyComesFirstThenTheAddress) {
  EXPECT_EQ(shown(geocode(" \u3000 ")), "error: 地址是空的");
  env->unset("TAMRISK_AMAP_KEY");
  // Both key and address are missing here, and the key is what gets reported. The message names a
  // key file because that is the next source once the variable is unset.
  EXPECT_TRUE(shown(geocode(" ")).starts_with("error: 读不到高德 key 文件："));
  EXPECT_TRUE(fake_->requests().empty());
}

TEST_F(Amap, LocatesTheIpsCity) {
  // An empty list stands for "no city", so the trimmed province is geocoded instead. No city comes
  // back from that either, and the geocoder's address stays as it is; where there is a city, as in
  // the next case, the address is replaced by the city and a note that it came from the IP.
  answer("/v3/ip", R"({"status":"1","city":[],"province":" 广东省 "})");
  answer("/v3/geocode/geo", R"({"status":"1","geocodes":[{"location":"113.2,23.1","formatted_address":"广东省","city":[]}]})");
  auto province = locate_ip(api_proxy::http_client());
  EXPECT_EQ(shown(province), "113.2,23.1|广东省||");
  EXPECT_EQ(fake_->requests_to("/v3/ip").at(0).query, "key=k%26y&output=JSON");
  EXPECT_NE(fake_->requests_to("/v3/geocode/geo").at(0).query.find("address=%E5%B9%BF%E4%B8%9C%E7%9C%81"),
            std::string::npos);

  answer("/v3/ip", R"({"status":"1","city":"深圳市"})");
  answer("/v3/geocode/geo", R"({"status":"1","geocodes":[{"location":"114,22.5","formatted_address":"广东省深圳市","city":"深圳市"}]})");
  EXPECT_EQ(shown(locate_ip(api_proxy::http_client())), "114,22.5|深圳市（IP 定位，仅到城市）|深圳市|");

  // A blank city and a province that is not text leave nothing to geocode.
  answer("/v3/ip", R"({"status":"1","city":" ","province":[]})");
  EXPECT_EQ(shown(locate_ip(api_proxy::http_client())), "error: 高德 IP 定位没给出城市");
  answer("/v3/ip", R"({"status":"0"})");
  EXPECT_EQ(shown(locate_ip(api_proxy::http_client())), "error: 高德 IP 定位被拒：");
}

TEST_F(Amap, ReverseGeocoding) {
  // The result is a pair of the address and whether it is precise.
  auto reverse = [](double lng, double lat) {
    auto found = reverse_geocode(api_proxy::http_client(), lng, lat);
    return found ? found->first + "|" + (found->second ? "precise" : "coarse") : "error: " + found.error().full_text();
  };
  EXPECT_EQ(reverse(116.397128, 39.916527), "北京市东城区东华门街道天安门|precise");
  EXPECT_EQ(fake_->requests_to("/v3/geocode/regeo").at(0).query, "key=k%26y&location=116.397128%2C39.916527");
  env->unset("TAMRISK_AMAP_KEY");  // the range check comes before the key
  EXPECT_EQ(reverse(180.5, 30), "error: 坐标超出地球范围：180.5,30");
  env->set("TAMRISK_AMAP_KEY", "k");
  struct Case {
    std::string body, shown;
  };
  // An empty list or null means that nothing was found, but the non-empty list [1] passes as an
  // answer without an address and gives empty text. The number 1 is not accepted as a status, only
  // the string "1". Latitude -90 lies on the edge of the permitted range, so these calls do reach
  // the service.
  const Case cases[] = {
      {R"({"status":"1","regeocode":[]})", "error: 高德没查到这个坐标（116,-90）对应的地址"},
      {R"({"status":"1","regeocode":null})", "error: 高德没查到这个坐标（116,-90）对应的地址"},
      {R"({"status":1})", "error: 高德拒绝了："},
      {R"({"status":"1","regeocode":{"formatted_address":[]}})", "|coarse"},
      {R"({"status":"1","regeocode":[1]})", "|coarse"},
      {R"({"status":"1","regeocode":{"formatted_address":"广东省"}})", "广东省|coarse"},
  };
  for (const Case& c : cases) {
    answer("/v3/geocode/regeo", c.body);
    EXPECT_EQ(reverse(116, -90), c.shown) << c.body;
  }
}

TEST_F(Amap, AnAnswerOverEightMebibytesIsNotRead) {
  // The padding alone is exactly 8388608 bytes, so even the two-byte "{}" further down goes over
  // the limit. The last case has 64 spaces fewer and 46 bytes of JSON, which ends 18 bytes below
  // it.
  const size_t padding = 8 * 1024 * 1024;
  answer("/v3/geocode/geo", R"({"status":"1","geocodes":[{"location":"1,2"}]})", 200, padding);
  auto hit = geocode("北京");
  ASSERT_FALSE(hit);
  EXPECT_TRUE(hit.error().full_text().starts_with("请求高德失败（网络不通？）: ")) << hit.error().full_text();
  answer("/v3/ip", "{}", 200, padding);
  auto located = locate_ip(api_proxy::http_client());
  ASSERT_FALSE(located);
  EXPECT_TRUE(located.error().full_text().starts_with("请求高德 IP 定位失败（网络不通？）: "));

  // Just under the limit is read as usual.
  answer("/v3/geocode/geo", R"({"status":"1","geocodes":[{"location":"1,2"}]})", 200, padding - 64);
  EXPECT_EQ(shown(geocode("北京")), "1,2|北京||");
}

TEST_F(Amap, UnreachableKeepsTheKeyOutOfTheMessage) {
  env->set("TAMRISK_AMAP_BASE", testing::kNowhere);
  auto hit = geocode("北京");
  ASSERT_FALSE(hit);
  EXPECT_TRUE(hit.error().full_text().starts_with("请求高德失败（网络不通？）: ")) << hit.error().full_text();
  // The key is part of the request's query, so an error that quoted the URL would reveal it. Both
  // the encoded and the raw form are looked for.
  EXPECT_EQ(hit.error().full_text().find("k%26y"), std::string::npos);
  EXPECT_EQ(hit.error().full_text().find("k&y"), std::string::npos);
}

}  // namespace
}  // namespace tamrisk::amap
