// Argon2 work of the account routes, capped. Each hash or verification holds
// 19 MiB for its whole run, so a burst of logins could otherwise take memory
// in proportion to the number of requests in flight; at most
// kConcurrentPasswordWork run at once and the rest wait their turn. None of
// these is ever called while a store connection is held: the wait must not
// hold up other writers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "store/store_error.h"

namespace tamrisk::routes {

inline constexpr std::ptrdiff_t kConcurrentPasswordWork = 4;

store::Result<std::string> hash_password_capped(std::string_view password);
// Against the stored hash, or against the dummy hash when there is none, so
// an unknown account costs as much as a wrong password.
bool verify_password_capped(std::string_view password, const std::string* stored_hash);

}  // namespace tamrisk::routes
