// Query records of the task, search, geography, upload and agent
// availability routes, read from the query string by json::decode_query
// (rules in json/query.h). None is ever written out.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "json/query.h"
#include "json/record.h"

namespace tamrisk::api {

// GET /api/now. The route takes 480 for a missing tz and the current time
// for a missing now.
struct NowQuery {
  std::optional<int32_t> tz;
  std::optional<int64_t> now;
};

// GET /api/tasks, GET /api/export.ics.
struct TaskRangeQuery {
  std::optional<int64_t> from;
  std::optional<int64_t> to;
  std::optional<int64_t> limit;
};

// GET /api/tasks/taken-out: both ends required.
struct TakenOutQuery {
  int64_t from = 0;
  int64_t to = 0;
};

// GET /api/search.
struct SearchQuery {
  std::optional<std::string> q;
  std::optional<int64_t> limit;
};

// GET /api/geo/city.
struct CityQuery {
  std::string name;
};

// GET /api/geo/weather.
struct WeatherQuery {
  std::optional<double> lng;
  std::optional<double> lat;
};

// POST /api/tasks/{id}/files (the body is the file's bytes).
struct UploadQuery {
  std::string name;
  std::string note;
};

// GET /api/agent/availability.
struct AvailabilityQuery {
  std::optional<std::string> members;  // names or ids, comma-separated
  int64_t from = 0;
  int64_t to = 0;
  std::optional<int64_t> min_minutes;
};

}  // namespace tamrisk::api

namespace tamrisk::json {

template <>
struct Describe<api::NowQuery> {
  using T = api::NowQuery;
  static constexpr std::string_view name = "NowQuery";
  static constexpr auto fields = std::to_array({
      field<&T::tz>("tz", Input::Optional),
      field<&T::now>("now", Input::Optional),
  });
};

template <>
struct Describe<api::TaskRangeQuery> {
  using T = api::TaskRangeQuery;
  static constexpr std::string_view name = "TaskRangeQuery";
  static constexpr auto fields = std::to_array({
      field<&T::from>("from", Input::Optional),
      field<&T::to>("to", Input::Optional),
      field<&T::limit>("limit", Input::Optional),
  });
};

template <>
struct Describe<api::TakenOutQuery> {
  using T = api::TakenOutQuery;
  static constexpr std::string_view name = "TakenOutQuery";
  static constexpr auto fields = std::to_array({
      field<&T::from>("from"),
      field<&T::to>("to"),
  });
};

template <>
struct Describe<api::SearchQuery> {
  using T = api::SearchQuery;
  static constexpr std::string_view name = "SearchQuery";
  static constexpr auto fields = std::to_array({
      field<&T::q>("q", Input::Optional),
      field<&T::limit>("limit", Input::Optional),
  });
};

template <>
struct Describe<api::CityQuery> {
  static constexpr std::string_view name = "CityQuery";
  static constexpr auto fields = std::to_array({field<&api::CityQuery::name>("name")});
};

template <>
struct Describe<api::WeatherQuery> {
  using T = api::WeatherQuery;
  static constexpr std::string_view name = "WeatherQuery";
  static constexpr auto fields = std::to_array({
      field<&T::lng>("lng", Input::Optional),
      field<&T::lat>("lat", Input::Optional),
  });
};

template <>
struct Describe<api::UploadQuery> {
  using T = api::UploadQuery;
  static constexpr std::string_view name = "UploadQuery";
  static constexpr auto fields = std::to_array({
      field<&T::name>("name"),
      field<&T::note>("note", Input::Defaulted),
  });
};

template <>
struct Describe<api::AvailabilityQuery> {
  using T = api::AvailabilityQuery;
  static constexpr std::string_view name = "AvailabilityQuery";
  static constexpr auto fields = std::to_array({
      field<&T::members>("members", Input::Optional),
      field<&T::from>("from"),
      field<&T::to>("to"),
      field<&T::min_minutes>("min_minutes", Input::Optional),
  });
};

}  // namespace tamrisk::json
