/*
 * Gives tasks a place and answers the page's look-ups of cities, the machine's location, the map
 * script's settings and the weather. Geocoding a task checks visibility first, then asks AMap, and
 * takes the write connection only to store the outcome. The look-ups write nothing to the store.
 * Each request builds its credentials from the store anew, so no handler keeps them between calls.
 */
#include "routes/geo.h"

#include <spdlog/spdlog.h>

#include "api/query_records.h"
#include "api/task_bodies.h"
#include "domain/validate_text.h"
#include "routes/answer.h"
#include "routes/visibility.h"
#include "server/messages.h"
#include "services/amap.h"
#include "services/qweather.h"
#include "store/tasks.h"

namespace tamrisk::routes {

namespace {

// Common shape of the city and IP answers; the city route adds the name that was asked for.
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

namespace {

// Yields a place name, a point and a fuzzy flag by one of two ways, then stores and answers all of
// them. A point in the body is kept as sent and only named by AMap; for an address, AMap supplies
// both the point and the name.
ApiResult<json::Value> geocoded(const server::AppState& state, server::Request& request,
                                const api::GeocodeBody& body) {
  const std::string id(request.capture("id"));
  TRY(load_visible_task(state, request, id));

  const auto sources = credentials::of_store(state.store);
  const http::Client client = api_proxy::http_client();
  std::string place;
  double lng = 0, lat = 0;
  bool fuzzy = true;
  // Both coordinates are needed: a body with only one of them falls through to the address
  // look-up.
  if (body.lng && body.lat) {
    lng = *body.lng;
    lat = *body.lat;
    auto found = amap::reverse_geocode(client, lng, lat, sources);
    if (!found) return std::unexpected(ApiError::bad_gateway(found.error().full_text()));
    // The second member of the pair tells whether the match is exact, so it is negated here; the
    // address branch derives the same flag from the hit's level.
    fuzzy = !found->second;
    // A point without a usable address gets its coordinates as its name, so the task is never
    // stored with a blank place. Trimming serves only this test, and a found address is stored
    // untrimmed.
    place = domain::trim_white_space(found->first).empty()
                ? amap::five_decimals(lng) + ", " + amap::five_decimals(lat)
                : std::move(found->first);
  } else {
    auto hit = amap::geocode(client, body.address, sources);
    if (!hit) return std::unexpected(ApiError::bad_gateway(hit.error().full_text()));
    place = std::move(hit->formatted_address);
    lng = hit->lng;
    lat = hit->lat;
    fuzzy = !amap::is_exact_level(hit->level);
  }

  auto conn = TRY(pool::write_conn(state.store));
  // A failed write returns here, so the log line below appears only for a place that was stored.
  TRY(tasks::set_place(conn, id, place, lng, lat, fuzzy));
  spdlog::info("{}", geocode_log_line(id, place, lng, lat, fuzzy));
  return json::Value::object().set("fuzzy", fuzzy).set("lat", lat).set("lng", lng).set("place", place);
}

ApiResult<json::Value> city(const server::AppState& state, const api::CityQuery& query) {
  const std::string name(domain::trim_white_space(query.name));
  if (name.empty()) return std::unexpected(ApiError::bad_request(messages::kBlankCity));
  auto hit = amap::geocode(api_proxy::http_client(), name, credentials::of_store(state.store));
  // AMap may answer an unknown name with some other place, so the hit counts only if its city
  // contains the name's first two characters: for 杭州市 these are 杭州, which a hit in 北京市 does not
  // contain. A failed look-up gets the same answer as a mismatch, and testing it first keeps `hit`
  // from being read when it holds an error.
  if (!hit || hit->city.find(first_two(name)) == std::string::npos)
    return std::unexpected(ApiError::bad_request(messages::city_not_found(name)));
  return hit_answer(*hit).set("name", name);
}

ApiResult<json::Value> located(const server::AppState& state) {
  auto hit = amap::locate_ip(api_proxy::http_client(), credentials::of_store(state.store));
  if (!hit)
    return std::unexpected(ApiError::bad_request(messages::ip_location_failed(hit.error().full_text())));
  return hit_answer(*hit);
}

ApiResult<json::Value> js_config(const server::AppState& state) {
  auto config = amap::js_config(credentials::of_store(state.store));
  if (!config) return std::unexpected(ApiError::internal(config.error().full_text()));
  return json::Value::object().set("key", config->first).set("securityJsCode", config->second);
}

}  // namespace

server::Response geocode_task(const server::AppState& state, server::Request& request) {
  return with_body<api::GeocodeBody>(
      request, [&](const api::GeocodeBody& body) { return geocoded(state, request, body); });
}

server::Response geo_city(const server::AppState& state, server::Request& request) {
  return with_query<api::CityQuery>(request, [&](const api::CityQuery& query) { return city(state, query); });
}

server::Response geo_ip(const server::AppState& state, server::Request&) { return answer(located(state)); }

server::Response geo_jsconfig(const server::AppState& state, server::Request&) {
  return answer(js_config(state));
}

server::Response geo_weather(const server::AppState& state, server::Request& request) {
  return with_query<api::WeatherQuery>(request, [&](const api::WeatherQuery& query) {
    // task_weather makes its own response, so this callback needs no answer() around it, unlike
    // the other handlers here.
    return qweather::task_weather(query.lng, query.lat, credentials::of_store(state.store));
  });
}

}  // namespace tamrisk::routes
