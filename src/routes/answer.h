// The flat form of a handler: its steps run in a function that answers
// ApiResult<json::Value> (or a page), one statement per step, and the route
// turns that into the HTTP answer once. TRY_API passes an ApiError up;
// TRY_STORE turns a store failure into its ApiError on the way
// (error::from_store_error) and passes that up.
#pragma once

#include <string>

#include "json/value.h"
#include "json/writer.h"
#include "server/error.h"
#include "server/http.h"
#include "server/api_error.h"

namespace tamrisk::routes {

// 200 with the value's JSON text.
inline server::Response value_answer(const json::Value& value) {
  return server::json_response(200, json::to_text(value));
}

// 200 with the value's JSON text, or the error's own answer.
inline server::Response answer_json(const error::ApiResult<json::Value>& result) {
  if (!result) return error::into_response(result.error());
  return value_answer(*result);
}

// 200 with the page, or the error's JSON answer (pages are never errors).
inline server::Response answer_page(const error::ApiResult<std::string>& result) {
  if (!result) return error::into_response(result.error());
  return server::html_response(200, *result);
}

}  // namespace tamrisk::routes

#define TRY_API(expr)                                                    \
  ({                                                                     \
    auto tamrisk_api_result_ = (expr);                                   \
    if (!tamrisk_api_result_)                                            \
      return std::unexpected(std::move(tamrisk_api_result_).error());    \
    std::move(tamrisk_api_result_).value();                              \
  })

#define TRY_STORE(expr)                                                              \
  ({                                                                                 \
    auto tamrisk_store_result_ = (expr);                                             \
    if (!tamrisk_store_result_)                                                      \
      return std::unexpected(::tamrisk::error::from_store_error(                     \
          tamrisk_store_result_.error()));                                           \
    std::move(tamrisk_store_result_).value();                                        \
  })
