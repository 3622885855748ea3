/*
 * Fetches the weather for a task's coordinates from QWeather and reshapes it into one JSON object.
 * task_weather checks the coordinates, resolves host and key, then calls get for the current,
 * hourly and daily documents in turn; the first failure ends the whole call, so there is no
 * partial result. get checks transport, HTTP status, JSON and the answer's own code, in that
 * order, and returns store errors, which task_weather turns into gateway errors. The answer's
 * values are read as strings, with numbers parsed from them.
 */
#include "services/qweather.h"

#include <chrono>
#include <cmath>

#include "json/query.h"
#include "json/reader.h"
#include "services/amap.h"

namespace tamrisk::qweather {

namespace {

using namespace std::chrono_literals;
using store::StoreError;

std::string_view code_hint(std::string_view code) {
  if (code == "401") return "（凭据不对：要用新版专用 API Host + API key）";
  if (code == "402") return "（额度用完或欠费）";
  if (code == "403") return "（没权限访问这个接口）";
  if (code == "404") return "（查不到这个地点）";
  if (code == "429") return "（请求太频繁）";
  return "";
}

std::string text_field(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  return value && value->is_string() ? value->as_string() : std::string();
}

// Keeps a missing value as JSON null, so it cannot be mistaken for a measured 0.
json::Value optional_number(std::optional<double> value) { return value ? json::Value(*value) : json::Value(); }

const json::Array* list_field(const json::Value& document, std::string_view key) {
  const json::Value* list = document.find(key);
  return list && list->is_array() ? &list->as_array() : nullptr;
}

}  // namespace

store::Result<json::Value> get(const http::Client& client, std::string_view host, std::string_view key,
                               std::string_view path, double lng, double lat, const platform::EnvReader& env) {
  const std::string location = amap::coordinate_text(lng) + "," + amap::coordinate_text(lat);
  const bool proxied = api_proxy::enabled(env);
  http::Request request;
  if (proxied) {
    // On this path host and key go unused and the query carries a fixed word as key. task_weather
    // still resolves both beforehand and fails if either is an error.
    request.url = api_proxy::url_for("/v1/weather" + std::string(path), env) + "?location=" + location +
                  "&key=proxy&lang=zh";
    api_proxy::authorized_request(request, env);
  } else {
    request.url = "https://" + std::string(host) + std::string(path) + "?location=" + location + "&key=" +
                  std::string(key) + "&lang=zh";
  }
  // task_weather sends three requests one after another, so these limits add up to 36 seconds
  // directly and 90 through the proxy.
  request.timeout = proxied ? std::chrono::milliseconds(30s) : std::chrono::milliseconds(12s);
  request.body_limit = kAnswerLimit;
  auto answer = client.send(request);
  if (!answer)
    return std::unexpected(StoreError::message(answer.error().answered ? "读和风天气的响应失败"
                                                                       : "请求和风天气失败（网络不通？）"));
  const std::string text = answer->text();
  // Checked before parsing, so an error page in HTML is reported by its status and not as broken
  // JSON.
  if (answer->status < 200 || answer->status > 299)
    return std::unexpected(StoreError::message("和风天气返回 HTTP " + api_proxy::status_text(answer->status)));
  auto document = json::parse(text);
  if (!document)
    return std::unexpected(
        StoreError::message("和风天气的返回不是 JSON（" + std::to_string(text.size()) + " 字节）"));
  // A 2xx answer can still be a refusal, told by the "code" text in the body. "402" gives
  // "code=402 （额度用完或欠费）"; a missing code, or one that is not a string, reads as empty and is
  // refused as well.
  const std::string code = document->is_object() ? text_field(*document, "code") : std::string();
  if (code != "200")
    return std::unexpected(StoreError::message("和风天气拒绝了：code=" + code + " " + std::string(code_hint(code))));
  return std::move(*document);
}

// Accepts only numbers written as strings, such as "21"; a bare JSON number counts as missing.
std::optional<double> number_field(const json::Value* value) {
  if (!value || !value->is_string()) return std::nullopt;
  auto number = amap::parse_number(value->as_string());
  if (!number) return std::nullopt;
  return *number;
}

error::ApiResult<json::Value> task_weather(std::optional<double> lng, std::optional<double> lat,
                                          const credentials::Sources& sources) {
  using error::ApiError;
  if (!lng || !lat)
    return std::unexpected(ApiError::bad_request("这条活动还没有地点 —— 先在上面选个地点，天气才有地方可查"));
  const http::Client client = api_proxy::http_client(sources.env);
  // The comparisons are negated so that NaN, for which every comparison is false, is rejected too.
  if (!(std::fabs(*lng) <= 180) || !(std::fabs(*lat) <= 90))
    return std::unexpected(ApiError::bad_gateway("坐标超出地球范围：" + amap::coordinate_text(*lng) + "," +
                                                 amap::coordinate_text(*lat)));
  auto gateway = [](const StoreError& e) { return std::unexpected(ApiError::bad_gateway(e.full_text())); };
  auto host = api_host(sources);
  if (!host) return gateway(host.error());
  auto key = api_key(sources);
  if (!key) return gateway(key.error());
  json::Value documents[3];
  const std::string_view paths[3] = {"/v7/weather/now", "/v7/weather/24h", "/v7/weather/7d"};
  for (int i = 0; i < 3; ++i) {
    auto document = get(client, *host, *key, paths[i], *lng, *lat, sources.env);
    if (!document) return gateway(document.error());
    documents[i] = std::move(*document);
  }
  const json::Value* found_now = documents[0].find("now");
  const json::Value now = found_now ? *found_now : json::Value();
  const std::optional<double> temp = number_field(now.find("temp"));
  // The current temperature is the one reading that must exist: it also fills in for hourly
  // entries without their own.
  if (!temp) return std::unexpected(ApiError::bad_gateway("和风没给当前温度"));
  const std::string obs_time = text_field(now, "obsTime");

  json::Value hours = json::Value::array();
  // Room for the current observation plus 24 hourly entries.
  hours.as_array().reserve(25);
  auto hour = [](std::string time, double t, std::optional<double> pop, std::string icon, std::string text) {
    json::Value item = json::Value::object();
    item.set("icon", std::move(icon)).set("pop", optional_number(pop)).set("temp", t);
    item.set("text", std::move(text)).set("time", std::move(time));
    return item;
  };
  // The observation goes in first, so the list starts at the present; it has no rain probability,
  // hence null.
  if (!obs_time.empty())
    hours.push(hour(obs_time, *temp, std::nullopt, text_field(now, "icon"), text_field(now, "text")));
  if (const json::Array* hourly = list_field(documents[1], "hourly"))
    for (const json::Value& item : *hourly)
      hours.push(hour(text_field(item, "fxTime"), number_field(item.find("temp")).value_or(*temp),
                      number_field(item.find("pop")), text_field(item, "icon"), text_field(item, "text")));

  json::Value days = json::Value::array();
  const json::Array* daily = list_field(documents[2], "daily");
  if (daily)
    for (const json::Value& item : *daily) {
      json::Value day = json::Value::object();
      day.set("date", text_field(item, "fxDate")).set("icon", text_field(item, "iconDay"));
      day.set("tempMax", number_field(item.find("tempMax")).value_or(0));
      day.set("tempMin", number_field(item.find("tempMin")).value_or(0));
      day.set("text", text_field(item, "textDay")).set("windDir", text_field(item, "windDirDay"));
      day.set("windScale", text_field(item, "windScaleDay"));
      days.push(std::move(day));
    }
  // The first daily entry supplies the top-level tempMax and tempMin. Missing there they become
  // null, while in the days list they become 0.
  const json::Value today = daily && !daily->empty() ? daily->front() : json::Value();

  json::Value out = json::Value::object();
  out.set("days", std::move(days)).set("hours", std::move(hours));
  out.set("feelsLike", optional_number(number_field(now.find("feelsLike"))));
  out.set("humidity", optional_number(number_field(now.find("humidity"))));
  out.set("precip", optional_number(number_field(now.find("precip"))));
  out.set("icon", text_field(now, "icon")).set("obsTime", obs_time).set("temp", *temp);
  out.set("tempMax", optional_number(number_field(today.find("tempMax"))));
  out.set("tempMin", optional_number(number_field(today.find("tempMin"))));
  out.set("text", text_field(now, "text")).set("windDir", text_field(now, "windDir"));
  out.set("windScale", text_field(now, "windScale"));
  return out;
}

}  // namespace tamrisk::qweather
