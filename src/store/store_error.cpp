/*
 * Builds store errors and turns them back into text. The factories fix the cause and its text;
 * callers then append context texts as the error travels up, so the last element of the vector is
 * the outermost. The text functions and the disk-full test only read that state.
 */
#include "store/store_error.h"

#include <sqlite3.h>

namespace tamrisk::store {

StoreError StoreError::database(int sqlite_code, std::string text) {
  StoreError e(Cause::Database, std::move(text));
  e.sqlite_code_ = sqlite_code;
  return e;
}
StoreError StoreError::pool(std::string text) { return {Cause::Pool, std::move(text)}; }
StoreError StoreError::io(std::string text) { return {Cause::Io, std::move(text)}; }
StoreError StoreError::disk_full(std::string text) { return {Cause::DiskFull, std::move(text)}; }
StoreError StoreError::json(std::string text) { return {Cause::Json, std::move(text)}; }
StoreError StoreError::hex(std::string text) { return {Cause::Hex, std::move(text)}; }
StoreError StoreError::message(std::string text) { return {Cause::Message, std::move(text)}; }

// The display text is taken before the error is moved into the optional, since afterwards the
// argument is moved from.
StoreError StoreError::domain(domain::DomainError error) {
  StoreError e(Cause::Domain, error.display());
  e.domain_ = std::move(error);
  return e;
}

StoreError& StoreError::context(std::string text) & {
  contexts_.push_back(std::move(text));
  return *this;
}

StoreError&& StoreError::context(std::string text) && {
  contexts_.push_back(std::move(text));
  return std::move(*this);
}

bool StoreError::is_disk_full() const {
  // The primary code sits in the low byte of an extended one.
  return cause_ == Cause::DiskFull || (cause_ == Cause::Database && (sqlite_code_ & 0xff) == SQLITE_FULL);
}

const domain::DomainError* StoreError::find_domain() const {
  return domain_ ? &*domain_ : nullptr;
}

std::string StoreError::short_text() const {
  return contexts_.empty() ? cause_text_ : contexts_.back();
}

// Walks the contexts backwards: cause "c" wrapped in "a" and then "b" gives "b: a: c".
std::string StoreError::full_text() const {
  std::string out;
  for (auto it = contexts_.rbegin(); it != contexts_.rend(); ++it) {
    out += *it;
    out += ": ";
  }
  return out + cause_text_;
}

}  // namespace tamrisk::store
