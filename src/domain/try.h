// TRY and TRY_STATUS: the early return of every floor's error values, one
// statement per step. TRY(expr) unwraps a std::expected (a store Result, an
// ApiResult, a domain result) or returns its error from the enclosing
// function, which must return an expected whose error the one given converts
// to; TRY_STATUS does the same for an expected<void, E>. g++ statement
// expressions.
#pragma once

#include <expected>
#include <utility>

#define TRY(expr)                                                        \
  ({                                                                     \
    auto tamrisk_try_result_ = (expr);                                   \
    if (!tamrisk_try_result_)                                            \
      return std::unexpected(std::move(tamrisk_try_result_).error());    \
    std::move(tamrisk_try_result_).value();                              \
  })

#define TRY_STATUS(expr)                                                 \
  do {                                                                   \
    auto tamrisk_try_result_ = (expr);                                   \
    if (!tamrisk_try_result_)                                            \
      return std::unexpected(std::move(tamrisk_try_result_).error());    \
  } while (0)
