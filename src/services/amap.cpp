/*
 * Turns addresses, the caller's network location and points into one another by asking AMap's web
 * service. The three lookups share one path: fetch the key, let ask() build and send the GET and
 * parse the JSON, test the answer with accepted(), then pick fields out of it. locate_ip makes two
 * requests, since the place name it receives goes on to geocode to get a point. No state is kept
 * between calls; key, proxy and base address are worked out anew from the sources each time.
 */
#include "services/amap.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "domain/validate_text.h"
#include "json/query.h"
#include "json/reader.h"

namespace tamrisk::amap {

namespace {

using store::StoreError;
using namespace std::chrono_literals;

// AMap answers of more than this are not read (they fail as unreachable).
constexpr size_t kAnswerLimit = 8 * 1024 * 1024;

StoreError failure(std::string message) { return StoreError::message(std::move(message)); }
// The cause is the inner error and the message is wrapped around it, so the message reads first.
StoreError failure(std::string message, std::string cause) {
  return StoreError::message(std::move(cause)).context(std::move(message));
}

// A missing field and one of another type both read as empty, so callers need only test for
// emptiness.
std::string text_field(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value && value->is_string() ? value->as_string() : std::string();
}

// "status" must be the text "1"; anything else, absence included, refuses.
bool accepted(const json::Value& answer) {
  const json::Value* status = answer.find("status");
  return status && status->is_string() && status->as_string() == "1";
}

std::string_view refusal_hint(std::string_view info) {
  if (info == "INVALID_USER_KEY" || info == "INVALID_USER_SCODE")
    return "（key 不对：要用「web服务」那个 key，不是 JS API 的）";
  if (info == "DAILY_QUERY_OVER_LIMIT" || info == "CUQPS_HAS_EXCEEDED_THE_LIMIT") return "（配额或频率超了）";
  return "";
}

// One GET of `path` (the service's path; the proxy's is "/v1/amap" + path),
// with the query after the key. The answer as JSON, or the two failures.
store::Result<json::Value> ask(const http::Client& client, std::string_view path,
                               std::string_view key, std::string_view rest_of_query,
                               std::chrono::milliseconds proxy_timeout, std::chrono::milliseconds direct_timeout,
                               const credentials::Sources& sources, std::string_view unreachable,
                               std::string_view not_json) {
  const bool proxied = api_proxy::enabled(sources.env);
  http::Request request;
  // The key comes first after "?", so rest_of_query must start with "&" and hold values that are
  // already percent-encoded; only the key is encoded here.
  request.url = (proxied ? api_proxy::url_for("/v1/amap" + std::string(path), sources.env)
                         : api_proxy::direct_base("TAMRISK_AMAP_BASE", kAmapHost, sources.env) + std::string(path)) +
                "?key=" + url_encode(key) + std::string(rest_of_query);
  request.timeout = proxied ? proxy_timeout : direct_timeout;
  request.body_limit = kAnswerLimit;
  if (proxied) api_proxy::authorized_request(request, sources.env);
  auto answer = client.send(request);
  if (!answer) return std::unexpected(failure(std::string(unreachable), answer.error().message));
  // An HTML error page gets this far, whatever its HTTP status, and ends as the not_json failure.
  auto parsed = json::parse(answer->text());
  if (!parsed) return std::unexpected(failure(std::string(not_json), parsed.error().text()));
  return std::move(*parsed);
}

}  // namespace

std::string coordinate_text(double value) {
  // Fixed notation can be long: the largest double takes 309 digits and the smallest ones well
  // over 300 characters. All of them fit in 400, so the fallback below is not needed for any
  // finite value.
  char buf[400];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (ec != std::errc()) return std::to_string(value);
  return std::string(buf, end);
}

std::string five_decimals(double value) {
  char buf[400];
  std::snprintf(buf, sizeof buf, "%.5f", value);
  return buf;
}

std::expected<double, std::string> parse_number(std::string_view text) {
  double value = 0;
  std::string error;
  if (!json::detail::parse_float_text(text, value, error)) return std::unexpected(std::move(error));
  return value;
}

store::Result<GeoHit> geocode(const http::Client& client, std::string_view address,
                              const credentials::Sources& sources) {
  // Looked up before the address is examined, so a missing key is reported even when the address
  // is empty.
  const std::string key = TRY(web_key(sources));
  const std::string trimmed(domain::trim_white_space(address));
  if (trimmed.empty()) return std::unexpected(failure("地址是空的"));
  json::Value answer = TRY(ask(client, "/v3/geocode/geo", key, "&address=" + url_encode(trimmed) + "&output=JSON",
                               12s, 12s, sources, "请求高德失败（网络不通？）", "高德的返回不是 JSON"));
  if (!accepted(answer)) {
    const std::string info = text_field(answer, "info");
    return std::unexpected(failure("高德拒绝了：" + info + " " + std::string(refusal_hint(info))));
  }
  const json::Value* geocodes = answer.find("geocodes");
  if (!geocodes || !geocodes->is_array()) return std::unexpected(failure("高德返回里没有 geocodes"));
  // An accepted answer can still hold no match; that is an empty list, not a refusal.
  if (geocodes->as_array().empty()) return std::unexpected(failure("高德没查到「" + trimmed + "」这个地址"));
  const json::Value& first = geocodes->as_array().front();
  const json::Value* location = first.find("location");
  if (!location || !location->is_string()) return std::unexpected(failure("高德返回里没有 location"));
  const std::string& text = location->as_string();
  // Longitude comes first: "116.39713,39.90923" splits at the first comma into lng 116.39713 and
  // lat 39.90923.
  const size_t comma = text.find(',');
  if (comma == std::string::npos) return std::unexpected(failure("location 格式不对：" + text));
  GeoHit hit;
  auto lng = parse_number(domain::trim_white_space(std::string_view(text).substr(0, comma)));
  if (!lng) return std::unexpected(failure("经度不是数字", lng.error()));
  auto lat = parse_number(domain::trim_white_space(std::string_view(text).substr(comma + 1)));
  if (!lat) return std::unexpected(failure("纬度不是数字", lat.error()));
  hit.lng = *lng;
  hit.lat = *lat;
  const json::Value* formatted = first.find("formatted_address");
  hit.formatted_address = formatted && formatted->is_string() ? formatted->as_string() : trimmed;
  hit.city = text_field(first, "city");
  hit.level = text_field(first, "level");
  return hit;
}

store::Result<GeoHit> locate_ip(const http::Client& client, const credentials::Sources& sources) {
  const std::string key = TRY(web_key(sources));
  json::Value answer = TRY(ask(client, "/v3/ip", key, "&output=JSON", 25s, 10s, sources,
                               "请求高德 IP 定位失败（网络不通？）", "高德 IP 定位的返回不是 JSON"));
  if (!accepted(answer)) return std::unexpected(failure("高德 IP 定位被拒：" + text_field(answer, "info")));
  // The trimmed view points into the temporary that text_field returns, so it is copied into a
  // string within the same statement.
  std::string city(domain::trim_white_space(text_field(answer, "city")));
  std::string province(domain::trim_white_space(text_field(answer, "province")));
  const std::string& name = !city.empty() ? city : province;
  if (name.empty()) return std::unexpected(failure("高德 IP 定位没给出城市"));
  GeoHit hit = TRY(geocode(client, name, sources));
  // Replaces geocode's text so that a reader sees the point is accurate only to the city; a match
  // without a city keeps the geocoded text.
  if (!hit.city.empty()) hit.formatted_address = hit.city + "（IP 定位，仅到城市）";
  return hit;
}

store::Result<std::pair<std::string, bool>> reverse_geocode(const http::Client& client, double lng,
                                                            double lat, const credentials::Sources& sources) {
  // Built before the range test because that refusal quotes it.
  const std::string point = coordinate_text(lng) + "," + coordinate_text(lat);
  // NaN fails both comparisons, so it is out of range too.
  if (!(std::fabs(lat) <= 90) || !(std::fabs(lng) <= 180))
    return std::unexpected(failure("坐标超出地球范围：" + point));
  const std::string key = TRY(web_key(sources));
  json::Value answer = TRY(ask(client, "/v3/geocode/regeo", key, "&location=" + url_encode(point), 25s, 12s,
                               sources, "请求高德失败（网络不通？）", "高德的返回不是 JSON"));
  if (!accepted(answer)) return std::unexpected(failure("高德拒绝了：" + text_field(answer, "info")));
  const json::Value* regeocode = answer.find("regeocode");
  // No match can show as an absent, null or empty-array field, and each is reported as such. Any
  // other value that is not an object goes on as an empty text, which is_precise_place rates
  // false.
  if (!regeocode || regeocode->is_null() || (regeocode->is_array() && regeocode->as_array().empty()))
    return std::unexpected(failure("高德没查到这个坐标（" + point + "）对应的地址"));
  std::string formatted = regeocode->is_object() ? text_field(*regeocode, "formatted_address") : std::string();
  // Judged before the move below empties the string.
  const bool precise = is_precise_place(formatted);
  return std::pair{std::move(formatted), precise};
}

// The order of the tests decides, and a fine-grained word beats a wide one. "广东省深圳市南山区" contains
// "区" and is precise despite its "省"; "广东省" gets to the second list and is not; "杭州市" meets
// neither list and counts as precise.
bool is_precise_place(std::string_view text) {
  const std::string_view trimmed = domain::trim_white_space(text);
  if (trimmed.empty()) return false;
  auto has = [&](std::string_view word) { return trimmed.find(word) != std::string_view::npos; };
  for (std::string_view word : {"区", "县", "旗", "街道", "镇", "乡", "村", "路", "街", "号", "组"})
    if (has(word)) return true;
  for (std::string_view word : {"中华人民共和国", "中国", "省"})
    if (has(word)) return false;
  return !has("直辖");
}

// Compares the whole text, so "道路交叉路口" needs its own entry although it begins with "道路".
bool is_exact_level(std::string_view level) {
  for (std::string_view exact : {"门址", "道路", "村庄", "乡镇", "兴趣点", "门牌号", "住宅区", "道路交叉路口"})
    if (level == exact) return true;
  return false;
}

}  // namespace tamrisk::amap
