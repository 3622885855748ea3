// json::Reader: the strict, streaming JSON reader under every decoder.
//
// A Reader walks one input text once. Record decoders (json/record.h) drive
// it token by token; json::parse reads a whole text into a generic Value.
// Rules callers may rely on:
//  - only space, tab, line feed and carriage return are white space;
//  - strings must be valid UTF-8 with no raw control characters, and
//    \u escapes must pair surrogates;
//  - integers that fit a signed (or, when positive, unsigned) 64-bit value
//    stay integers; every other number is a double, and a number too large
//    for a double is refused ("number out of range");
//  - arrays and objects nest at most kMaxDepth levels; the reader itself never
//    recurses on input depth (free values and skipped values use an explicit
//    stack), so deep input cannot exhaust the call stack.
// A failing call returns false and leaves one ReadError in the reader; the
// caller stops and passes the failure up, adding its path segment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace tamrisk::json {

inline constexpr int kMaxDepth = 128;

// One refusal of the reader. message is the bare text ("missing field `id`"),
// path the place of the failing value inside the document ("tasks[3].kind",
// empty for the document's own top-level value); line and column locate
// where reading stopped, both from 1 (the column counts bytes, and is 0 when
// nothing was read on the line).
struct ReadError {
  // Syntax: the text is not well-formed JSON (or too deep, or has trailing
  // text). Data: well-formed JSON that does not fit the record.
  enum class Kind { Syntax, Data };

  Kind kind = Kind::Syntax;
  std::string message;
  std::string path;
  size_t line = 0;
  size_t column = 0;

  // message followed by " at line L column C".
  std::string positioned() const;
  // positioned(), with "path: " in front when there is a path.
  std::string text() const;

  bool operator==(const ReadError&) const = default;
};

// A number as read: an integer of either sign range, or a double.
struct Number {
  enum class Kind { Int, Uint, Float };
  Kind kind = Kind::Int;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Skips white space; the next byte, or -1 at the end of the text.
  int peek_ws() {
    while (pos_ < text_.size()) {
      unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == ' ' || c == '\n' || c == '\t' || c == '\r') {
        ++pos_;
        continue;
      }
      return c;
    }
    return -1;
  }
  void advance() { ++pos_; }
  size_t position() const { return pos_; }
  // The whole text being read (a value's own text is text().substr from its
  // first byte's position to the position after it).
  std::string_view text() const { return text_; }

  // --- values (each expects the first byte at the cursor, after peek_ws) ---

  // A string into out (replacing its content).
  bool read_string(std::string& out);
  // A string as a view: into the text when it has no escapes, else into
  // scratch.
  bool read_string_view(std::string_view& out, std::string& scratch);
  // A number too large for a double is refused, unless out_of_range_ok, when
  // it reads as an infinity (for values that are only checked and dropped).
  bool read_number(Number& out, bool out_of_range_ok = false);
  // The rest of true/false/null after its first byte was consumed.
  bool read_ident(std::string_view rest);
  // Any JSON value, into out / read and dropped.
  bool read_value(Value& out);
  // Read and dropped: only its form matters, so a number of any size passes
  // (a record's unknown keys).
  bool skip_value();
  // Read and dropped under exactly the rules of read_value (a number too
  // large for a double is refused), for readers that pick a few members out
  // of a document json::parse would otherwise read whole.
  bool check_value();

  // --- containers ---

  // Counts one more level of nesting (the opening byte is still at the
  // cursor); refuses the level beyond kMaxDepth.
  bool enter();
  void leave() { --depth_; }
  // Before each element of an array whose "[" was consumed: true when an
  // element follows (its separator consumed), false at "]" (left unread).
  bool next_element(bool& first, bool& has);
  // The same for the entries of an object: has = a key string follows.
  bool next_key(bool& first, bool& has);
  bool expect_colon();
  // Closes an array after a fixed number of elements: "]" must follow.
  bool end_fixed_array();
  // With an array's "[" at the cursor: how many elements it holds, found by
  // a scan that follows only strings and brackets (nothing is checked and
  // the cursor stays), so that their room can be taken once before they
  // are read. Text that is no array counts as it happens to scan.
  size_t count_elements() const;

  // Walk an object (its "{" at the cursor) or an array (its "[" at the
  // cursor), the nesting counted: on_member(key) / on_element(index) is
  // called with the cursor at each value, which it must read or skip, and
  // answers false on a failure, which then names that key or index in the
  // failure's path.
  template <class OnMember>
  bool read_members(OnMember&& on_member);
  template <class OnElement>
  bool read_elements(OnElement&& on_element);

  // --- failures (all return false) ---

  bool syntax_error(std::string message);       // at the byte after the cursor
  bool syntax_error_here(std::string message);  // at the cursor
  bool data_error(std::string message);         // at the cursor
  // The refusal of a value of the wrong kind: reads the value to name it
  // ("integer `5`", "map", ...) and fails with "invalid type: <found>,
  // expected <expected>", or with the syntax error the value itself has.
  bool invalid_type(std::string_view expected);
  // Marks where the failing value sits, innermost segment first.
  void in_key(std::string_view key);
  void in_index(size_t index);

  const ReadError& error() const { return error_; }
  ReadError take_error();

 private:
  bool fail(ReadError::Kind kind, std::string message, size_t offset);
  bool read_string_body(std::string& out, size_t run_start);

  struct Segment {
    bool is_index;
    size_t index;
    std::string key;
  };

  std::string_view text_;
  size_t pos_ = 0;
  int depth_ = 0;
  ReadError error_;
  std::vector<Segment> segments_;  // innermost first
};

template <class OnMember>
bool Reader::read_members(OnMember&& on_member) {
  if (!enter()) return false;
  advance();
  std::string scratch;
  bool first = true;
  for (;;) {
    bool has = false;
    if (!next_key(first, has)) return false;
    if (!has) break;
    std::string_view key;
    if (!read_string_view(key, scratch) || !expect_colon()) return false;
    if (!on_member(key)) {
      in_key(key);
      return false;
    }
  }
  advance();
  leave();
  return true;
}

template <class OnElement>
bool Reader::read_elements(OnElement&& on_element) {
  if (!enter()) return false;
  advance();
  bool first = true;
  for (size_t index = 0;; ++index) {
    bool has = false;
    if (!next_element(first, has)) return false;
    if (!has) break;
    if (!on_element(index)) {
      in_index(index);
      return false;
    }
  }
  advance();
  leave();
  return true;
}

// Reads a whole text as one generic value; only white space may follow it.
std::expected<Value, ReadError> parse(std::string_view text);

// The found-text of a refusal for a string: the word "string" and the text
// in double quotes, its quotes and backslashes escaped.
std::string found_string(std::string_view text);

}  // namespace tamrisk::json
