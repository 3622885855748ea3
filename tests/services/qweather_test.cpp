// The QWeather client and the weather of a point, against the fake outside
// service directly over TLS (the account's own host) and through the proxy.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "json/reader.h"
#include "json/writer.h"
#include "services/qweather.h"
#include "support/fake_outside.h"
#include "support/fake_outside_suite.h"
#include "support/outside_env.h"

namespace tamrisk::qweather {
namespace {

using testing::FakeOutside;
using testing::OutsideEnv;

// The field must be a JSON string whose whole text is a number. The bare JSON number 24 and null
// count as absent, just as a leading blank or a trailing unit does.
TEST(QweatherNumbers, OnlyTextsThatAreNumbers) {
  const std::pair<std::string, std::optional<double>> cases[] = {
      {R"("24")", 24}, {R"("-3.5")", -3.5}, {R"("1e2")", 100}, {"24", std::nullopt}, {R"("")", std::nullopt},
      {R"(" 24")", std::nullopt}, {R"("24℃")", std::nullopt}, {"null", std::nullopt},
  };
  for (const auto& [text, number] : cases) {
    json::Value value = json::parse(text).value();
    EXPECT_EQ(number_field(&value), number) << text;
  }
  // A null pointer is answered like a field that holds no number, so the caller needs no check of
  // its own first.
  EXPECT_EQ(number_field(nullptr), std::nullopt);
}

// Beyond plain decimals: a sign, a bare point on either side, an exponent,
// and the words inf, infinity and nan in any case; nothing around them.
TEST(QweatherNumbers, TheFloatingPointForms) {
  const double inf = std::numeric_limits<double>::infinity();
  // Magnitudes out of range are not refused: 1e400 lies above the largest double (about 1.8e308)
  // and becomes infinity, and 1e-400 lies below the smallest one and becomes 0. Leading zeros do
  // not mean octal, so 007 is 7.
  const std::pair<std::string, std::optional<double>> cases[] = {
      {"+1", 1},       {".5", 0.5},         {"1.", 1},          {"-.5e1", -5},      {"2E-1", 0.2},
      {"1e+2", 100},   {"inf", inf},        {"-Infinity", -inf}, {"+INF", inf},     {"1e400", inf},
      {"1e-400", 0},   {"007", 7},          {".", std::nullopt}, {"+", std::nullopt}, {"1e", std::nullopt},
      {"e5", std::nullopt}, {"1e+", std::nullopt}, {"0x10", std::nullopt}, {"1_000", std::nullopt},
      {"infinit", std::nullopt}, {"in", std::nullopt}, {"24 ", std::nullopt}, {"+-1", std::nullopt},
      {"1.2.3", std::nullopt}, {"\xef\xbc\x91", std::nullopt},  // a full-width digit one
  };
  // The text goes into the value directly, not through the parser, so the cases need no JSON
  // quotes.
  for (const auto& [text, number] : cases) {
    json::Value value(text);
    EXPECT_EQ(number_field(&value), number) << text;
  }
  // NaN is unequal to itself, so these texts cannot stand in the table above, whose check is
  // EXPECT_EQ.
  for (std::string text : {"nan", "NaN", "-nan", "NAN"}) {
    json::Value value(text);
    auto number = number_field(&value);
    ASSERT_TRUE(number.has_value()) << text;
    EXPECT_TRUE(std::isnan(*number)) << text;
  }
}

// The two helpers fold success and failure into one string, the JSON text or a text that starts
// with "error", so a single comparison covers both outcomes. get_now calls get with an explicit
// host and key; weather goes through task_weather, which is handed only the point and finds its
// credentials itself.
class Weather : public testing::FakeOutsideSuite<true> {
 protected:
  void SetUp() override {
    FakeOutsideSuite::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the override would go on to use env after a setup that stopped halfway.
    if (!HasFatalFailure()) env->set("TAMRISK_QWEATHER_KEY", "qk");
  }
  std::string host() const { return "localhost:" + std::to_string(fake_->port()); }
  // Longitude comes before latitude, here and in the query that is sent: 116.4074 and 39.9042
  // become location=116.4074,39.9042.
  std::string get_now(double lng = 116.4074, double lat = 39.9042) {
    auto document = get(api_proxy::http_client(), host(), "qk", "/v7/weather/now", lng, lat);
    return document ? json::to_text(*document) : "error: " + document.error().full_text();
  }
  // An absent coordinate stands for an activity without a place. The error text starts with the
  // status the error carries, which separates the 400 of a missing place from the 502 of a failed
  // lookup.
  std::string weather(std::optional<double> lng = 116.4074, std::optional<double> lat = 39.9042) {
    auto answer = task_weather(lng, lat);
    return answer ? json::to_text(*answer) : "error " + std::to_string(answer.error().status()) + ": " +
                                                 answer.error().message;
  }
};

TEST_F(Weather, OneRequestDirectlyOrThroughTheProxy) {
  EXPECT_TRUE(get_now(116.0, -33.5).starts_with("{\"code\":\"200\""));
  auto seen = fake_->requests_to("/v7/weather/now");
  ASSERT_EQ(seen.size(), 1u);
  // Coordinates are written without needless digits, so 116.0 is sent as 116. On the direct way
  // the key travels in the query and no Authorization header is sent.
  EXPECT_EQ(seen[0].query, "location=116,-33.5&key=qk&lang=zh");
  EXPECT_FALSE(seen[0].has_header("Authorization"));
  EXPECT_NE(seen[0].header("Accept-Encoding").find("gzip"), std::string::npos);

  // With the proxy set, the same path arrives under /v1/weather, the query carries key=proxy in
  // place of an account key, and the proxy's token goes into a Bearer header.
  env->set("TAMRISK_API_PROXY", fake_->base());
  env->set("TAMRISK_API_PROXY_TOKEN", "pt");
  auto proxied = get(api_proxy::http_client(), "", "", "/v7/weather/now", 116.4074, 39.9042);
  ASSERT_TRUE(proxied) << proxied.error().full_text();
  // The list is filtered by path, so the direct request made above is not counted here.
  seen = fake_->requests_to("/v1/weather/v7/weather/now");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].query, "location=116.4074,39.9042&key=proxy&lang=zh");
  EXPECT_EQ(seen[0].header("Authorization"), "Bearer pt");
}

TEST_F(Weather, EachFailureHasItsText) {
  struct Case {
    FakeOutside::Answer answer;
    std::string shown;
  };
  // The HTTP status is judged before the body: a 403 whose body says "200" is still a failure. The
  // code must be a string, so the number 200 is shown as no code, and it is matched whole, so
  // "4010" does not get the hint of 401. The 16 bytes reported for the compressed body are its
  // unpacked length: 14 for the object and 2 for the blank and x.
  const Case cases[] = {
      {{.body = R"({"code":200})"}, "error: 和风天气拒绝了：code= "},
      {{.body = R"({"code":"429"})"}, "error: 和风天气拒绝了：code=429 （请求太频繁）"},
      {{.body = R"({"code":"401"})"}, "error: 和风天气拒绝了：code=401 （凭据不对：要用新版专用 API Host + API key）"},
      {{.body = R"({"code":"402"})"}, "error: 和风天气拒绝了：code=402 （额度用完或欠费）"},
      {{.body = R"({"code":"403"})"}, "error: 和风天气拒绝了：code=403 （没权限访问这个接口）"},
      {{.body = R"({"code":"404"})"}, "error: 和风天气拒绝了：code=404 （查不到这个地点）"},
      {{.body = R"({"code":"500"})"}, "error: 和风天气拒绝了：code=500 "},
      {{.body = R"({"code":"4010"})"}, "error: 和风天气拒绝了：code=4010 "},
      {{.body = R"({"now":{}})"}, "error: 和风天气拒绝了：code= "},
      {{.body = "[1]"}, "error: 和风天气拒绝了：code= "},
      {{.status = 403, .body = R"({"code":"200"})"}, "error: 和风天气返回 HTTP 403 Forbidden"},
      {{.status = 599, .body = ""}, "error: 和风天气返回 HTTP 599 <unknown status code>"},
      {{.body = ""}, "error: 和风天气的返回不是 JSON（0 字节）"},
      {{.body = R"({"code":"200"} x)", .gzip = true}, "error: 和风天气的返回不是 JSON（16 字节）"},
      {{.body = R"({"code":"200","now":{}})", .gzip = true}, R"({"code":"200","now":{}})"},
      {{.drop = true}, "error: 请求和风天气失败（网络不通？）"},
      {{.body = "", .leading_spaces = 9 * 1024 * 1024}, "error: 读和风天气的响应失败"},
  };
  // Each round scripts the same path anew, and the answer set last is the one served.
  for (const Case& c : cases) {
    fake_->script("GET", "/v7/weather/now", c.answer);
    EXPECT_EQ(get_now(), c.shown) << c.answer.body.substr(0, 40);
  }
}

TEST_F(Weather, ThePointsWeatherFromThreeDocuments) {
  fake_->script("GET", "/v7/weather/now",
                {.body = R"({"code":"200","now":{"temp":"24","feelsLike":"x","humidity":"40","precip":"0.0",)"
                         R"("text":"晴","icon":"100","windDir":"北风","windScale":1,"obsTime":"T0"}})"});
  fake_->script("GET", "/v7/weather/24h",
                {.body = R"({"code":"200","hourly":[{"fxTime":"T1","temp":"20","pop":"10","icon":"101","text":"云"},)"
                         R"({"fxTime":"T2"}]})"});
  fake_->script("GET", "/v7/weather/7d",
                {.body = R"({"code":"200","daily":[{"fxDate":"D1","textDay":"晴","iconDay":"100","windDirDay":"北",)"
                         R"("windScaleDay":"1-2","tempMin":"-3"}]})"});
  // The current weather becomes the first hour, at T0 and without a pop. T2 has no temperature of
  // its own and takes the current 24.0, while its missing pop stays null. The day without tempMax
  // shows 0.0 in its own entry but null at the top level. feelsLike "x" is no number and gives
  // null; windScale sent as the number 1 is no text and gives an empty one.
  EXPECT_EQ(weather(),
            R"({"days":[{"date":"D1","icon":"100","tempMax":0.0,"tempMin":-3.0,"text":"晴","windDir":"北","windScale":"1-2"}],)"
            R"("feelsLike":null,"hours":[{"icon":"100","pop":null,"temp":24.0,"text":"晴","time":"T0"},)"
            R"({"icon":"101","pop":10.0,"temp":20.0,"text":"云","time":"T1"},)"
            R"({"icon":"","pop":null,"temp":24.0,"text":"","time":"T2"}],"humidity":40.0,"icon":"100",)"
            R"("obsTime":"T0","precip":0.0,"temp":24.0,"tempMax":null,"tempMin":-3.0,"text":"晴","windDir":"北风",)"
            R"("windScale":""})");

  // Without an observation time and without lists.
  fake_->script("GET", "/v7/weather/now", {.body = R"({"code":"200","now":{"temp":"1"}})"});
  fake_->script("GET", "/v7/weather/24h", {.body = R"({"code":"200"})"});
  // An object in the place of the daily array counts as no days, not as an error.
  fake_->script("GET", "/v7/weather/7d", {.body = R"({"code":"200","daily":{}})"});
  // 180 and -90 are accepted, so the limits of the range belong to it. hours is empty because the
  // current weather enters that list only with an observation time.
  EXPECT_EQ(weather(180, -90),
            R"({"days":[],"feelsLike":null,"hours":[],"humidity":null,"icon":"","obsTime":"","precip":null,)"
            R"("temp":1.0,"tempMax":null,"tempMin":null,"text":"","windDir":"","windScale":""})");
}

// JSON has no notation for infinity or NaN, so they are written as null. An infinite current
// temperature still counts as given and does not end in the refusal that a missing one gets.
TEST_F(Weather, NumbersThatAreNotFiniteAreWrittenAsNull) {
  fake_->script("GET", "/v7/weather/now",
                {.body = R"({"code":"200","now":{"temp":"inf","feelsLike":"nan","humidity":"+40","precip":".5"}})"});
  fake_->script("GET", "/v7/weather/24h", {.body = R"({"code":"200","hourly":[{"fxTime":"T1","temp":"-inf"}]})"});
  fake_->script("GET", "/v7/weather/7d", {.body = R"({"code":"200","daily":[{"tempMax":"NaN","tempMin":"1."}]})"});
  EXPECT_EQ(weather(),
            R"({"days":[{"date":"","icon":"","tempMax":null,"tempMin":1.0,"text":"","windDir":"","windScale":""}],)"
            R"("feelsLike":null,"hours":[{"icon":"","pop":null,"temp":null,"text":"","time":"T1"}],"humidity":40.0,)"
            R"("icon":"","obsTime":"","precip":0.5,"temp":null,"tempMax":null,"tempMin":1.0,"text":"","windDir":"",)"
            R"("windScale":""})");
}

TEST_F(Weather, RefusalsAndFailures) {
  // One missing coordinate is enough for the refusal.
  EXPECT_EQ(weather(116, std::nullopt), "error 400: 这条活动还没有地点 —— 先在上面选个地点，天气才有地方可查");
  // Taking the key away shows the order of the checks: a point off the globe is reported even
  // without credentials, and only a valid point gets as far as the credentials. None of these
  // calls reaches the service.
  env->unset("TAMRISK_QWEATHER_KEY");
  EXPECT_EQ(weather(180.5, 39.9), "error 502: 坐标超出地球范围：180.5,39.9");
  EXPECT_EQ(weather(std::nan(""), 39.9), "error 502: 坐标超出地球范围：nan,39.9");
  EXPECT_TRUE(weather().starts_with("error 502: 读不到和风天气凭据文件："));
  EXPECT_TRUE(fake_->requests().empty());

  env->set("TAMRISK_QWEATHER_KEY", "qk");
  // The documents are fetched one after the other and the first failure ends the work, so the 7d
  // document is never asked for.
  fake_->script("GET", "/v7/weather/24h", {.drop = true});
  EXPECT_EQ(weather(), "error 502: 请求和风天气失败（网络不通？）");
  EXPECT_TRUE(fake_->requests_to("/v7/weather/7d").empty());
  // Clears the scripted drop, so that the next failure comes from the temperature alone.
  fake_->reset();
  // The bare number 24 is not accepted as a numeric field, so the current temperature counts as
  // missing. That fails the whole answer, whereas feelsLike, humidity and precip may be missing
  // and become null.
  fake_->script("GET", "/v7/weather/now", {.body = R"({"code":"200","now":{"temp":24}})"});
  EXPECT_EQ(weather(), "error 502: 和风没给当前温度");
}

}  // namespace
}  // namespace tamrisk::qweather
