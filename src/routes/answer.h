// How every handler is written and answered. A handler's steps run in a
// function that returns ApiResult of what the route sends, one statement per
// step: TRY (domain/try.h) returns any error early as an ApiError, a
// store or domain error converting on the way (server/api_error.h). The
// route's entry point turns that result into the HTTP answer once:
//
//   server::Response create_task(const server::AppState& state, server::Request& request) {
//     return with_body<api::NewTask>(request, [&](const api::NewTask& body) {
//       return create(state, request, body);
//     });
//   }
//
// answer() sends, with status 200:
//  - a json::Value as its JSON text (object keys in ascending byte order);
//  - a record of the API, or a list of them, in its text form (keys in
//    record order);
//  - JsonText as written by the handler; a Page as HTML;
//  - a server::Response as it stands (files, feeds);
// and an error as its status with {"error": message}. with_body and
// with_query read the request's JSON body or query first: what does not
// decode is refused before any step of the handler runs.
#pragma once

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/record.h"
#include "json/value.h"
#include "json/writer.h"
#include "server/error.h"
#include "server/extract.h"
#include "server/http.h"
#include "server/api_error.h"

namespace tamrisk::routes {

using error::ApiError;
using error::ApiResult;

// JSON text a handler wrote itself.
struct JsonText {
  std::string text;
};

// An HTML page.
struct Page {
  std::string html;
};

// The page of HTML text, or its error.
inline ApiResult<Page> as_page(ApiResult<std::string> html) {
  if (!html) return std::unexpected(std::move(html.error()));
  return Page{std::move(*html)};
}

// A record of the API, a list of them, or one that may be missing (null).
template <class T>
struct is_record : std::bool_constant<json::detail::Described<T>> {};
template <class T>
struct is_record<std::vector<T>> : is_record<T> {};
template <class T>
struct is_record<std::optional<T>> : is_record<T> {};
template <class T>
concept Record = is_record<T>::value;

inline server::Response to_response(const json::Value& value) {
  return server::json_response(200, json::to_text(value));
}
inline server::Response to_response(JsonText json) {
  return server::json_response(200, std::move(json.text));
}
inline server::Response to_response(Page page) { return server::html_response(200, std::move(page.html)); }
inline server::Response to_response(server::Response response) { return response; }
template <Record T>
server::Response to_response(const T& record) {
  return server::json_response(200, json::encode_text(record));
}

template <class T>
server::Response answer(ApiResult<T> result) {
  if (!result) return error::into_response(result.error());
  return to_response(std::move(*result));
}

template <class Body, class Work>
server::Response with_body(server::Request& request, Work&& work) {
  auto body = server::json_body<Body>(request);
  if (!body) return std::move(body.error());
  return answer(work(std::move(*body)));
}

template <class Query, class Work>
server::Response with_query(server::Request& request, Work&& work) {
  auto query = server::query<Query>(request);
  if (!query) return std::move(query.error());
  return answer(work(std::move(*query)));
}

}  // namespace tamrisk::routes
