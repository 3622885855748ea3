// The checks every created or changed task passes before anything is written.
// Both are pure and answer only DomainError::Invalid; they never change the
// value they check (a title is stored exactly as received, untrimmed).
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "domain/domain_error.h"

namespace tamrisk::domain {

inline constexpr size_t kMaxTitleChars = 500;

// Blank after trimming Unicode White_Space: "标题不能为空"; more than 500
// characters (scalar values) after trimming: "标题过长（上限 500 字）".
std::expected<void, DomainError> validate_title(std::string_view title);

// Fails with "结束时间早于开始时间" only when both are present and end < start.
std::expected<void, DomainError> validate_time_range(std::optional<int64_t> start,
                                                     std::optional<int64_t> end);

}  // namespace tamrisk::domain
