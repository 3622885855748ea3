// The place routes: POST /api/tasks/{id}/geocode gives a task its place,
// by reverse geocoding a point the user confirmed on the map or by forward
// geocoding an address; GET /api/geo/city finds a city by name; GET
// /api/geo/ip finds the machine's city; GET /api/geo/jsconfig hands the
// page the key and security code of AMap's map script.
//
// The task is loaded under the visibility rule of the task routes, and no
// store connection is held while AMap is asked. Failures of AMap are
// answered with their causes (BadGateway for the task, BadRequest for the
// look-ups); nothing is cached or retried.
#pragma once

#include <string>
#include <string_view>

#include "server/app_state.h"
#include "server/http.h"

namespace tamrisk::routes {

server::Response geocode_task(const server::AppState& state, server::Request& request);
server::Response geo_city(const server::AppState& state, server::Request& request);
server::Response geo_ip(const server::AppState& state, server::Request& request);
server::Response geo_jsconfig(const server::AppState& state, server::Request& request);
// GET /api/geo/weather?lng=..&lat=..: current weather, hours and days.
server::Response geo_weather(const server::AppState& state, server::Request& request);

// "已给活动 <first 8 of id> 定位到 <place>（<lng>,<lat>[，模糊匹配]）".
std::string geocode_log_line(std::string_view task_id, std::string_view place, double lng, double lat, bool fuzzy);

}  // namespace tamrisk::routes
