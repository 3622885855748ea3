/*
 * Checks a task's title and its time range, each on its own, and reports a broken rule as an
 * Invalid error.
 */
#include "domain/validate.h"

#include "domain/validate_text.h"

namespace tamrisk::domain {

std::expected<void, DomainError> validate_title(std::string_view title) {
  const std::string_view trimmed = trim_white_space(title);
  if (trimmed.empty()) return std::unexpected(DomainError::invalid("标题不能为空"));
  // Counts the trimmed text, so 500 characters with spaces around them pass.
  if (count_scalars(trimmed) > kMaxTitleChars)
    return std::unexpected(DomainError::invalid("标题过长（上限 500 字）"));
  return {};
}

std::expected<void, DomainError> validate_time_range(std::optional<int64_t> start,
                                                     std::optional<int64_t> end) {
  // An end equal to the start passes.
  if (start && end && *end < *start)
    return std::unexpected(DomainError::invalid("结束时间早于开始时间"));
  return {};
}

}  // namespace tamrisk::domain
