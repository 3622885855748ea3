// The QWeather API ("和风天气"): one request for one document about one
// point (current observation, hourly or daily forecast), directly on the
// account's own host or through the API proxy, and the weather of a point
// built from the three documents for the weather route.
//
// QWeather sends numbers as JSON texts ("temp": "24"); number_field reads
// them. Failures of get are plain messages without causes: no transport
// error, key or address reaches them. No cache, no retry, no log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"
#include "services/api_proxy.h"
#include "services/credentials.h"
#include "server/api_error.h"
#include "store/store_error.h"

namespace tamrisk::qweather {

// An answer larger than this fails as an unreadable one.
inline constexpr size_t kAnswerLimit = 8 * 1024 * 1024;

// The whole document when its "code" is the text "200".
store::Result<json::Value> get(const http::Client& client, std::string_view host, std::string_view key,
                               std::string_view path, double lng, double lat,
                               const platform::EnvReader& env = platform::process_env);

// The number of a JSON text that is a number and nothing else; none otherwise.
std::optional<double> number_field(const json::Value* value);

// The answer of GET /api/geo/weather: BadRequest without both coordinates,
// BadGateway for every failure after that.
error::ApiResult<json::Value> task_weather(std::optional<double> lng, std::optional<double> lat,
                                          const credentials::Sources& sources = {});

}  // namespace tamrisk::qweather
