/*
 * Renders an error as text, with a prefix chosen by kind or in a constructor-like debug form.
 */
#include "domain/domain_error.h"

namespace tamrisk::domain {

std::string DomainError::display() const {
  return (kind == Kind::Invalid ? "参数不合法：" : "找不到：") + message;
}

std::string DomainError::debug() const {
  return std::string(kind == Kind::Invalid ? "Invalid" : "NotFound") + "(\"" + message + "\")";
}

}  // namespace tamrisk::domain
