// The AMap web service ("高德"): forward geocoding of an address, IP
// location, and reverse geocoding of a point, directly (on
// TAMRISK_AMAP_BASE, else AMap's own host) or through the API proxy. Every
// call asks anew: no cache, no retry, no log line of its own.
//
// The key comes from amap::web_key (services/credentials.h) and rides in
// the query, so no failure text carries a request's address. The HTTP
// status of an answer is not looked at: AMap's "status" field decides.
// Failures are error chains (message, then the cause) for the callers to
// show. Any thread may call these; each call borrows the caller's client.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "services/api_proxy.h"
#include "services/credentials.h"
#include "store/store_error.h"

namespace tamrisk::amap {

inline constexpr std::string_view kAmapHost = "https://restapi.amap.com";

struct GeoHit {
  double lng = 0;
  double lat = 0;
  std::string formatted_address;
  std::string city;
  std::string level;
};

// The first match of the trimmed address.
store::Result<GeoHit> geocode(const http::Client& client, std::string_view address,
                              const credentials::Sources& sources = {});
// The city (else the province) AMap sees the request come from, geocoded.
store::Result<GeoHit> locate_ip(const http::Client& client,
                                const credentials::Sources& sources = {});
// AMap's formatted address of the point, untrimmed, with is_precise_place of it.
store::Result<std::pair<std::string, bool>> reverse_geocode(const http::Client& client, double lng,
                                                            double lat, const credentials::Sources& sources = {});

// Whether an address names a place finer than a province (see the word lists).
bool is_precise_place(std::string_view text);
// Whether a forward match's level is one of AMap's eight exact levels.
bool is_exact_level(std::string_view level);

// The shortest decimal text that reads back to the number, never with an
// exponent; a whole number has no point ("116").
std::string coordinate_text(double value);
// Exactly five decimals ("116.39713").
std::string five_decimals(double value);
// A decimal number, as a strict reader of numbers takes it; the reason otherwise.
std::expected<double, std::string> parse_number(std::string_view text);

}  // namespace tamrisk::amap
