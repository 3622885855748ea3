/*
 * Answers the routes for subscribed calendar feeds: listing them, adding one, removing one with
 * its tasks, and syncing one at once. Failed steps return an ApiError early, and answer() or
 * with_body() makes the HTTP reply. Connections live only inside the function that takes them, so
 * a sync looks up its source, gives the read connection back and only then starts the refresh. The
 * plain create and sync entry points call their _with forms with default rules and options.
 */
#include "routes/calendar_sources.h"

#include <exception>
#include <string>

#include "api/content_bodies.h"
#include "api/content_json.h"
#include "domain/validate_text.h"
#include "routes/answer.h"
#include "server/messages.h"
#include "services/address_check.h"
#include "services/calendar_refresh.h"
#include "store/ics.h"

namespace tamrisk::routes {

namespace {

constexpr std::string_view kDefaultName = "订阅日历";
constexpr std::string_view kDefaultColor = "#9A9CFE";

// The refresh job runs on this handler's worker, never on an I/O thread. It
// reports failures as values; anything thrown past it (an allocation failure
// inside a large feed) ends only this request.
ApiResult<domain::ImportStats> run_refresh(const server::AppState& state, domain::CalendarSource source,
                                           const ics::FetchOptions& options) {
  try {
    return ics::refresh_calendar_source(state.store, std::move(source), options);
  } catch (const std::exception& failure) {
    return std::unexpected(ApiError::internal(messages::refresh_aborted(failure.what())));
  }
}

ApiResult<std::vector<domain::CalendarSource>> sources(const server::AppState& state) {
  auto conn = TRY(pool::read_conn(state.store));
  return ics::list_sources(conn);
}

ApiResult<domain::CalendarSource> added(const server::AppState& state, const api::NewSource& body,
                                        const ics::AddressRules& rules) {
  const std::string url(domain::trim_white_space(body.url));
  if (!url.starts_with("http://") && !url.starts_with("https://"))
    return std::unexpected(ApiError::bad_request(messages::kFeedAddressScheme));
  if (auto checked = ics::check_subscription_url(url, rules); !checked)
    return std::unexpected(ApiError::bad_request(checked.error().full_text()));
  std::string name(domain::trim_white_space(body.name.value_or("")));
  // A missing name and one made of spaces both end as the default, while the default colour
  // replaces only a missing field.
  if (name.empty()) name = kDefaultName;
  const std::string color = body.color.value_or(std::string(kDefaultColor));
  // Taken last, so a refused address never occupies the write connection.
  auto conn = TRY(pool::write_conn(state.store));
  return ics::add_source(conn, name, url, color);
}

ApiResult<json::Value> removed(const server::AppState& state, const server::Request& request) {
  auto conn = TRY(pool::write_conn(state.store));
  // A store error returns here, so ok is sent only after the delete has reported success.
  const int64_t removed_tasks = TRY(ics::delete_source(conn, request.capture("id")));
  return json::Value::object().set("ok", true).set("removedTasks", removed_tasks);
}

ApiResult<json::Value> synced(const server::AppState& state, const server::Request& request,
                              const ics::FetchOptions& options) {
  const std::string id(request.capture("id"));
  std::optional<domain::CalendarSource> source;
  // Searches the whole list for the id. The match is moved out of the list, which is discarded
  // afterwards, because the refresh takes its source by value.
  for (auto& candidate : TRY(sources(state)))
    if (candidate.id == id) source = std::move(candidate);
  if (!source) return std::unexpected(ApiError::not_found(messages::source_not_found(id)));
  // The refresh result is unwrapped before conversion, so a failed sync is answered with its error
  // status and not as import figures.
  return json::to_value(TRY(run_refresh(state, std::move(*source), options)));
}

}  // namespace

server::Response list_calendar_sources(const server::AppState& state, server::Request&) {
  return answer(sources(state));
}

server::Response create_calendar_source(const server::AppState& state, server::Request& request) {
  return create_calendar_source_with(state, request, ics::AddressRules{});
}

server::Response create_calendar_source_with(const server::AppState& state, server::Request& request,
                                             const ics::AddressRules& rules) {
  return with_body<api::NewSource>(
      request, [&](const api::NewSource& body) { return added(state, body, rules); });
}

server::Response delete_calendar_source(const server::AppState& state, server::Request& request) {
  return answer(removed(state, request));
}

server::Response sync_calendar_source(const server::AppState& state, server::Request& request) {
  return sync_calendar_source_with(state, request, ics::FetchOptions{});
}

server::Response sync_calendar_source_with(const server::AppState& state, server::Request& request,
                                           const ics::FetchOptions& options) {
  return answer(synced(state, request, options));
}

}  // namespace tamrisk::routes
