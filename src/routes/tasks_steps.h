// The small steps the task handlers share: a store result as an ApiResult, and
// an ApiResult of JSON text as the answer. Handlers read one step per line
// with TRY / TRY_STATUS (store/store_error.h), which pass any error type up.
#pragma once

#include <expected>
#include <string>
#include <type_traits>
#include <utility>

#include "server/error.h"
#include "server/http.h"
#include "server/api_error.h"
#include "store/store_error.h"

namespace tamrisk::routes {

template <class T>
error::ApiResult<T> from_store(std::expected<T, store::StoreError> result) {
  if (!result) return std::unexpected(error::from_store_error(result.error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return std::move(*result);
}

// 200 with the JSON text, or the error's answer.
inline server::Response json_answer(error::ApiResult<std::string> json_text) {
  if (!json_text) return error::into_response(json_text.error());
  return server::json_response(200, std::move(*json_text));
}

}  // namespace tamrisk::routes
