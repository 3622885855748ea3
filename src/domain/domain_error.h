// DomainError: the error of the rules that need no database (title and time
// checks, look-ups by name). A StoreError carries it unchanged as its cause,
// and the server's error conversion finds it there again: Invalid answers 400,
// NotFound answers 404, each with the bare message (no display prefix).
#pragma once

#include <string>

namespace tamrisk::domain {

struct DomainError {
  enum class Kind { Invalid, NotFound };

  Kind kind;
  std::string message;

  static DomainError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }
  static DomainError not_found(std::string message) { return {Kind::NotFound, std::move(message)}; }

  // "参数不合法：x" or "找不到：y".
  std::string display() const;
  // Invalid("x") or NotFound("y").
  std::string debug() const;

  bool operator==(const DomainError&) const = default;
};

}  // namespace tamrisk::domain
