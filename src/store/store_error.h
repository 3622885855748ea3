// StoreError: the error of every store operation (and, as ErrorChain, of any
// layer that adds context on the way up). It holds one innermost cause and the
// context texts layered over it; the short text is the outermost text, the full
// text lists every text from the outermost to the cause joined by ": ".
//
// Result<T> is std::expected<T, StoreError>. TRY(expr) (domain/try.h, which
// this header brings along for every caller) unwraps a Result or returns its
// error from the enclosing function (which must return a Result or anything a
// StoreError converts to).
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "domain/domain_error.h"
#include "domain/try.h"

namespace tamrisk::store {

class StoreError {
 public:
  enum class Cause { Database, Pool, Io, DiskFull, Json, Hex, Domain, Message };

  // sqlite_code is the (extended) result code of the failed call.
  static StoreError database(int sqlite_code, std::string text);
  static StoreError pool(std::string text);
  static StoreError io(std::string text);
  // A file write that found the disk (or the user's quota) full.
  static StoreError disk_full(std::string text);
  static StoreError json(std::string text);
  static StoreError hex(std::string text);
  static StoreError domain(domain::DomainError error);
  static StoreError message(std::string text);

  // Adds a context text outside the ones already there.
  StoreError& context(std::string text) &;
  StoreError&& context(std::string text) &&;

  Cause cause() const { return cause_; }
  const std::string& cause_text() const { return cause_text_; }
  int sqlite_code() const { return sqlite_code_; }
  const std::vector<std::string>& contexts() const { return contexts_; }
  // The write found no room: a file the disk had no space for, or SQLite's
  // SQLITE_FULL ("database or disk is full").
  bool is_disk_full() const;
  // The domain error at the root, when the cause is one.
  const domain::DomainError* find_domain() const;

  std::string short_text() const;
  std::string full_text() const;

 private:
  StoreError(Cause cause, std::string text) : cause_(cause), cause_text_(std::move(text)) {}

  Cause cause_;
  std::string cause_text_;
  int sqlite_code_ = 0;
  std::optional<domain::DomainError> domain_;
  std::vector<std::string> contexts_;  // innermost first
};

template <class T>
using Result = std::expected<T, StoreError>;
using Status = std::expected<void, StoreError>;

// Wraps the error of a result with a context text, leaving a value untouched.
template <class T>
std::expected<T, StoreError> with_context(std::expected<T, StoreError> result, std::string text) {
  if (!result) result.error().context(std::move(text));
  return result;
}

}  // namespace tamrisk::store
