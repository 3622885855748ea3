#include "routes/calendar_sources.h"

#include <exception>
#include <string>

#include "api/content_bodies.h"
#include "api/content_json.h"
#include "domain/validate_text.h"
#include "json/record.h"
#include "json/writer.h"
#include "routes/answer.h"
#include "server/error.h"
#include "server/extract.h"
#include "services/address_check.h"
#include "services/calendar_refresh.h"
#include "store/ics.h"

namespace tamrisk::routes {

using error::ApiError;
using error::into_response;

namespace {

constexpr std::string_view kDefaultName = "订阅日历";
constexpr std::string_view kDefaultColor = "#9A9CFE";

// The refresh job runs on this handler's worker, never on an I/O thread. It
// reports failures as values; anything thrown past it (an allocation failure
// inside a large feed) ends only this request.
error::ApiResult<domain::ImportStats> run_refresh(const server::AppState& state,
                                                  domain::CalendarSource source,
                                                  const ics::FetchOptions& options) {
  try {
    return ics::refresh_calendar_source(state.store, std::move(source), options);
  } catch (const std::exception& failure) {
    return std::unexpected(ApiError::internal("同步任务异常终止：" + std::string(failure.what())));
  }
}

}  // namespace

server::Response list_calendar_sources(const server::AppState& state, server::Request&) {
  auto conn = pool::read_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  auto sources = ics::list_sources(*conn);
  if (!sources) return into_response(error::from_store_error(sources.error()));
  return server::json_response(200, json::encode_text(*sources));
}

server::Response create_calendar_source(const server::AppState& state, server::Request& request) {
  return create_calendar_source_with(state, request, ics::AddressRules{});
}

server::Response create_calendar_source_with(const server::AppState& state,
                                             server::Request& request,
                                             const ics::AddressRules& rules) {
  auto body = server::json_body<api::NewSource>(request);
  if (!body) return std::move(body.error());
  const std::string url(domain::trim_white_space(body->url));
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return into_response(ApiError::bad_request("订阅地址必须以 http:// 或 https:// 开头"));
  if (auto checked = ics::check_subscription_url(url, rules); !checked)
    return into_response(ApiError::bad_request(checked.error().full_text()));
  std::string name(domain::trim_white_space(body->name.value_or("")));
  if (name.empty()) name = kDefaultName;
  const std::string color = body->color.value_or(std::string(kDefaultColor));

  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  auto source = ics::add_source(*conn, name, url, color);
  if (!source) return into_response(error::from_store_error(source.error()));
  return server::json_response(200, json::encode_text(*source));
}

server::Response delete_calendar_source(const server::AppState& state, server::Request& request) {
  const std::string id(request.capture("id"));
  auto conn = pool::write_conn(state.store);
  if (!conn) return into_response(error::from_store_error(conn.error()));
  auto removed = ics::delete_source(*conn, id);
  if (!removed) return into_response(error::from_store_error(removed.error()));
  std::string out = "{\"ok\":true,\"removedTasks\":";
  json::write_int(out, *removed);
  out += '}';
  return server::json_response(200, std::move(out));
}

server::Response sync_calendar_source(const server::AppState& state, server::Request& request) {
  return sync_calendar_source_with(state, request, ics::FetchOptions{});
}

server::Response sync_calendar_source_with(const server::AppState& state,
                                           server::Request& request,
                                           const ics::FetchOptions& options) {
  const std::string id(request.capture("id"));
  std::optional<domain::CalendarSource> source;
  {
    auto conn = pool::read_conn(state.store);
    if (!conn) return into_response(error::from_store_error(conn.error()));
    auto sources = ics::list_sources(*conn);
    if (!sources) return into_response(error::from_store_error(sources.error()));
    for (auto& candidate : *sources)
      if (candidate.id == id) source = std::move(candidate);
  }
  if (!source) return into_response(ApiError::not_found("订阅不存在：" + id));
  auto stats = run_refresh(state, std::move(*source), options);
  if (!stats) return into_response(stats.error());
  return value_answer(json::to_value(*stats));
}

}  // namespace tamrisk::routes
