#include "routes/geo.h"

#include <spdlog/spdlog.h>

#include "api/query_records.h"
#include "api/task_bodies.h"
#include "domain/validate_text.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/error.h"
#include "server/extract.h"
#include "services/amap.h"
#include "services/qweather.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

using error::ApiError;
using error::into_response;

json::Value hit_answer(const amap::GeoHit& hit) {
  json::Value out = json::Value::object();
  out.set("city", hit.city).set("lat", hit.lat).set("lng", hit.lng).set("place", hit.formatted_address);
  return out;
}

// The first two characters of the name (all of it when shorter).
std::string first_two(std::string_view name) { return api_proxy::first_chars(name, 2); }

}  // namespace

std::string geocode_log_line(std::string_view task_id, std::string_view place, double lng, double lat, bool fuzzy) {
  return "已给活动 " + api_proxy::first_chars(task_id, 8) + " 定位到 " + std::string(place) + "（" +
         amap::coordinate_text(lng) + "," + amap::coordinate_text(lat) + (fuzzy ? "，模糊匹配" : "") + "）";
}

server::Response geocode_task(const server::AppState& state, server::Request& request) {
  auto body = server::json_body<api::GeocodeBody>(request);
  if (!body) return std::move(body.error());
  const std::string id(request.capture("id"));
  auto task = load_visible_task(state, request.headers, id);
  if (!task) return into_response(task.error());

  const auto sources = credentials::of_store(state.store);
  const http::Client client = api_proxy::http_client();
  std::string place;
  double lng = 0, lat = 0;
  bool fuzzy = true;
  if (body->lng && body->lat) {
    lng = *body->lng;
    lat = *body->lat;
    auto found = amap::reverse_geocode(client, lng, lat, sources);
    if (!found) return into_response(ApiError::bad_gateway(found.error().full_text()));
    fuzzy = !found->second;
    place = domain::trim_white_space(found->first).empty()
                ? amap::five_decimals(lng) + ", " + amap::five_decimals(lat)
                : std::move(found->first);
  } else {
    auto hit = amap::geocode(client, body->address, sources);
    if (!hit) return into_response(ApiError::bad_gateway(hit.error().full_text()));
    place = std::move(hit->formatted_address);
    lng = hit->lng;
    lat = hit->lat;
    fuzzy = !amap::is_exact_level(hit->level);
  }

  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  if (auto stored = tasks::set_place(*conn, id, place, lng, lat, fuzzy); !stored)
    return into_response(error::from_store_error(stored.error()));
  spdlog::info("{}", geocode_log_line(id, place, lng, lat, fuzzy));
  json::Value out = json::Value::object();
  out.set("fuzzy", fuzzy).set("lat", lat).set("lng", lng).set("place", place);
  return value_answer(out);
}

server::Response geo_city(const server::AppState& state, server::Request& request) {
  auto query = server::query<api::CityQuery>(request);
  if (!query) return std::move(query.error());
  const std::string name(domain::trim_white_space(query->name));
  if (name.empty()) return into_response(ApiError::bad_request("城市名不能为空"));
  const ApiError not_found = ApiError::bad_request("高德找不到「" + name + "」这个城市");
  auto hit = amap::geocode(api_proxy::http_client(), name, credentials::of_store(state.store));
  if (!hit || hit->city.find(first_two(name)) == std::string::npos) return into_response(not_found);
  json::Value out = hit_answer(*hit);
  out.set("name", name);
  return value_answer(out);
}

server::Response geo_ip(const server::AppState& state, server::Request&) {
  auto hit = amap::locate_ip(api_proxy::http_client(), credentials::of_store(state.store));
  if (!hit) return into_response(ApiError::bad_request("IP 定位失败：" + hit.error().full_text()));
  return value_answer(hit_answer(*hit));
}

server::Response geo_jsconfig(const server::AppState& state, server::Request&) {
  auto config = amap::js_config(credentials::of_store(state.store));
  if (!config) return into_response(ApiError::internal(config.error().full_text()));
  json::Value out = json::Value::object();
  out.set("key", config->first).set("securityJsCode", config->second);
  return value_answer(out);
}

server::Response geo_weather(const server::AppState& state, server::Request& request) {
  auto query = server::query<api::WeatherQuery>(request);
  if (!query) return std::move(query.error());
  auto weather = qweather::task_weather(query->lng, query->lat, credentials::of_store(state.store));
  if (!weather) return into_response(weather.error());
  return value_answer(*weather);
}

}  // namespace tamrisk::routes
