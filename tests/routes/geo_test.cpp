// The task geocode route and the place routes through the assembled router,
// with AMap played by the fake outside service.
#include <gtest/gtest.h>

// The shared fixture's sign_up has an unbraced EXPECT_TRUE under an if.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdangling-else"
#include "support/api_fixture.h"
#pragma GCC diagnostic pop
#include "json/reader.h"
#include "routes/geo.h"
#include "store/tasks.h"
#include "store/tasks_fixture.h"
#include "support/fake_outside.h"
#include "support/fake_outside_suite.h"
#include "support/outside_env.h"
#include "support/test_sql.h"

namespace tamrisk::routes {
namespace {

using testing::FakeOutside;
using testing::OutsideEnv;

// Sets up two users and two tasks on top of the fake AMap: a shared task made by the first user
// and a private one made by the second. Geocoding is posted as owner, the place routes are asked
// as other, and row() reads the stored result straight from the database, so a test can compare
// the answer with what was really written.
class Geo : public testing::FakeOutsideSuite<false> {
 protected:
  void SetUp() override {
    FakeOutsideSuite::SetUp();
    // A fatal failure in the base SetUp returns only from that function, so without this check the
    // lines below would go on with an environment that may not be set up.
    if (HasFatalFailure()) return;
    env->set("TAMRISK_AMAP_KEY", "web-key");
    owner = fx.sign_up("a@x.test", true);
    other = fx.sign_up("b@x.test");
    add_task("t-0123456789", domain::Visibility::Shared, fx.user_ids["a@x.test"]);
    add_task("bos-private", domain::Visibility::Private, fx.user_ids["b@x.test"]);
  }
  // Writes through the store rather than the API, so the creator and visibility are set directly.
  // The connection goes back when the method returns, before any route needs to write. It returns
  // void because ASSERT_TRUE requires that.
  void add_task(const std::string& id, domain::Visibility visibility, std::optional<std::string> creator) {
    domain::Task t = testing::make_task(id, "Dinner");
    t.visibility = visibility;
    t.created_by = std::move(creator);
    auto conn = fx.db.write();
    ASSERT_TRUE(tasks::insert(conn, t));
  }
  server::Response post_geocode(const std::string& id, const std::string& body) {
    return fx.call("POST", "/api/tasks/" + id + "/geocode", body, owner);
  }
  // Joins place, longitude, latitude, fuzzy flag and version with bars. Joining a NULL in SQL
  // makes the whole text NULL, hence the COALESCE on the columns that may be unset; a task never
  // located reads "|||0|1".
  std::string row(const std::string& id) {
    auto conn = fx.db.read();
    return testing::scalar_text(conn, "SELECT COALESCE(place, '') || '|' || COALESCE(lng, '') || '|' || "
                                      "COALESCE(lat, '') || '|' || place_fuzzy || '|' || version FROM task "
                                      "WHERE id = '" + id + "'");
  }

  testing::ApiFixture fx;
  std::string owner, other;
};

TEST_F(Geo, APointIsReverseGeocodedAndStored) {
  // Must exist before the request, or the log line would not be captured.
  testing::LogCapture log;
  // Given both a point and an address, the route uses the point; the forward geocoder is not asked
  // at all. The version goes from 1 to 2 with the write.
  auto r = post_geocode("t-0123456789", R"({"address":"ignored","lng":116.397128,"lat":39.916527})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"fuzzy":false,"lat":39.916527,"lng":116.397128,"place":"北京市东城区东华门街道天安门"})");
  EXPECT_EQ(row("t-0123456789"), "北京市东城区东华门街道天安门|116.397128|39.916527|0|2");
  // The log shortens the task id to its first eight characters.
  EXPECT_EQ(log.count("已给活动 t-012345 定位到 北京市东城区东华门街道天安门（116.397128,39.916527）"), 1u);
  EXPECT_TRUE(fake_->requests_to("/v3/geocode/geo").empty());

  // No address for the point: the point itself, to five decimals, and fuzzy.
  fake_->script("GET", "/v3/geocode/regeo", {.body = R"({"status":"1","regeocode":{"formatted_address":[]}})"});
  // Only the place text is rounded: 39.916527 becomes 39.91653 there, while the stored latitude
  // keeps its digits. The integer 116 is answered and stored as 116.0 but logged as 116.
  r = post_geocode("t-0123456789", R"({"lng":116,"lat":39.916527})");
  EXPECT_EQ(r.body, R"({"fuzzy":true,"lat":39.916527,"lng":116.0,"place":"116.00000, 39.91653"})");
  EXPECT_EQ(row("t-0123456789"), "116.00000, 39.91653|116.0|39.916527|1|3");
  EXPECT_EQ(log.count("定位到 116.00000, 39.91653（116,39.916527，模糊匹配）"), 1u);
}

TEST_F(Geo, AnAddressIsGeocodedForward) {
  // A latitude without a longitude is no point, so the address decides and the given 39.9 is
  // dropped.
  auto r = post_geocode("t-0123456789", R"({"address":"天安门","lat":39.9})");
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"fuzzy":false,"lat":39.908722,"lng":116.397499,"place":"北京市东城区天安门"})");
  fake_->script("GET", "/v3/geocode/geo",
                {.body = R"({"status":"1","geocodes":[{"location":"116,39","formatted_address":"北京市","level":"市"}]})"});
  // A null longitude counts as absent. The scripted hit is a whole city, and unlike the landmark
  // above it is marked fuzzy.
  r = post_geocode("t-0123456789", R"({"address":"北京","lng":null,"lat":1})");
  EXPECT_EQ(r.body, R"({"fuzzy":true,"lat":39.0,"lng":116.0,"place":"北京市"})");
}

TEST_F(Geo, FailuresWriteNothing) {
  struct Case {
    std::string id, body;
    int status;
    std::string error;
  };
  // Another user's private task answers just like a missing one, so the caller cannot learn that
  // it exists. A longitude of 180.5 is past 180 and is refused.
  const Case cases[] = {
      {"missing", R"({"address":"x"})", 404, "任务不存在：missing"},
      {"bos-private", R"({"address":"x"})", 404, "任务不存在：bos-private"},
      {"t-0123456789", R"({"lng":180.5,"lat":30})", 502, "坐标超出地球范围：180.5,30"},
      {"t-0123456789", "{}", 502, "地址是空的"},
  };
  for (const Case& c : cases) {
    auto r = post_geocode(c.id, c.body);
    EXPECT_EQ(r.status, c.status) << c.body;
    EXPECT_EQ(json::parse(r.body)->find("error")->as_string(), c.error) << c.body;
  }
  env->set("TAMRISK_AMAP_BASE", testing::kNowhere);
  auto r = post_geocode("t-0123456789", R"({"address":"x"})");
  EXPECT_EQ(r.status, 502);
  EXPECT_TRUE(json::parse(r.body)->find("error")->as_string().starts_with("请求高德失败（网络不通？）: "));
  // None of the cases above reached AMap either: access, range and empty address are settled
  // before any request goes out.
  EXPECT_TRUE(fake_->requests().empty());
  // Still version 1 with no place, after every failure.
  EXPECT_EQ(row("t-0123456789"), "|||0|1");
}

TEST_F(Geo, CityByName) {
  // The name arrives between a plain space and an ideographic one (%E3%80%80). Both are trimmed,
  // as the answered name shows.
  auto r = fx.call("GET", "/api/geo/city?name=%20%E5%8C%97%E4%BA%AC%E3%80%80", "", other);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"city":"北京市","lat":39.908722,"lng":116.397499,"name":"北京","place":"北京市东城区天安门"})");
  struct Case {
    std::string query, error;
  };
  // The first query is an ideographic space and a plus, which decodes to a space, so nothing is
  // left after trimming.
  const Case cases[] = {
      {"name=%E3%80%80+", "城市名不能为空"},
      {"name=Beijing", "高德找不到「Beijing」这个城市"},
      {"name=%E4%B8%8A", "高德找不到「上」这个城市"},
  };
  for (const Case& c : cases) {
    auto refused = fx.call("GET", "/api/geo/city?" + c.query, "", other);
    EXPECT_EQ(refused.status, 400) << c.query;
    EXPECT_EQ(json::parse(refused.body)->find("error")->as_string(), c.error) << c.query;
  }
  EXPECT_EQ(fx.call("GET", "/api/geo/city", "", other).status, 400);  // name is required
  // An unreachable AMap reads here as a city not found, with status 400, whereas the geocode route
  // answers 502 and names the network.
  env->set("TAMRISK_AMAP_BASE", testing::kNowhere);
  EXPECT_EQ(json::parse(fx.call("GET", "/api/geo/city?name=x", "", other).body)->find("error")->as_string(),
            "高德找不到「x」这个城市");
}

TEST_F(Geo, IpLocationAndMapSettings) {
  auto r = fx.call("GET", "/api/geo/ip", "", other);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(r.body, R"({"city":"北京市","lat":39.908722,"lng":116.397499,"place":"北京市（IP 定位，仅到城市）"})");
  env->set("TAMRISK_AMAP_BASE", testing::kNowhere);
  auto failed = fx.call("GET", "/api/geo/ip", "", other);
  EXPECT_EQ(failed.status, 400);
  EXPECT_TRUE(json::parse(failed.body)->find("error")->as_string().starts_with(
      "IP 定位失败：请求高德 IP 定位失败（网络不通？）: "));

  // This file has a key but no security code, which is an error rather than half a configuration.
  // Once the file is rewritten below the same server answers with both values, so it is not held
  // from the first reading.
  std::ofstream(env->credentials() / "amap.txt") << "Key 名称\nkey\njs-key\n";
  auto broken = fx.call("GET", "/api/geo/jsconfig", "", other);
  EXPECT_EQ(broken.status, 500);
  EXPECT_EQ(json::parse(broken.body)->find("error")->as_string(),
            "高德 key 文件 " + (env->credentials() / "amap.txt").string() + " 里没解析出 JS API 的 key / 安全密钥");
  std::ofstream(env->credentials() / "amap.txt") << "Key 名称\nkey\njs-key\n安全密钥\njs-code\n";
  auto config = fx.call("GET", "/api/geo/jsconfig", "", other);
  EXPECT_EQ(config.body, R"({"key":"js-key","securityJsCode":"js-code"})");
  EXPECT_EQ(fx.call("GET", "/api/geo/jsconfig").status, 401);
}

// Runs its own fake with TLS instead of the Geo fixture, and passes the fake's CA file to the
// environment so that its certificate can be verified.
TEST(GeoWeather, TheRouteDecodesTheQueryAndAnswersTheWeather) {
  auto fake = FakeOutside::start({.tls = true});
  ASSERT_TRUE(fake);
  OutsideEnv env(fake->base(), fake->ca_file());
  env.set("TAMRISK_QWEATHER_KEY", "qk");
  testing::ApiFixture fx;
  const std::string viewer = fx.sign_up("v@x.test", false, "viewer");
  auto r = fx.call("GET", "/api/geo/weather?lng=116.4074&lat=39.9042", "", viewer);
  ASSERT_EQ(r.status, 200) << r.body;
  auto body = json::parse(r.body).value();
  EXPECT_EQ(body.find("temp")->as_float(), 3.0);
  EXPECT_EQ(body.find("hours")->as_array().size(), 2u);  // the observation and one hour
  // One weather answer is put together from three outside requests.
  EXPECT_EQ(fake->requests().size(), 3u);
  EXPECT_EQ(fx.call("GET", "/api/geo/weather?lng=x&lat=1", "", viewer).status, 400);
  // A repeated parameter is refused rather than one of its values being picked.
  EXPECT_EQ(fx.call("GET", "/api/geo/weather?lng=1&lng=2&lat=1", "", viewer).status, 400);
  // A missing coordinate is explained as a task without a place, in words meant for the user.
  auto missing = fx.call("GET", "/api/geo/weather?lng=1", "", viewer);
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(json::parse(missing.body)->find("error")->as_string(),
            "这条活动还没有地点 —— 先在上面选个地点，天气才有地方可查");
  EXPECT_EQ(fx.call("GET", "/api/geo/weather?lng=1&lat=1").status, 401);
}

}  // namespace
}  // namespace tamrisk::routes
