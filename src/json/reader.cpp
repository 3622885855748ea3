/*
 * Reads JSON text from a cursor that moves over it once, checking UTF-8, escapes, number syntax
 * and nesting depth on the way. Callers look at the next byte and pick the matching reader; for
 * containers they enter, step from element to element, then consume the closing bracket and leave.
 * Whole values go through one loop with its own stack of open containers, which either builds a
 * Value or merely checks the text. A failure first records its message and position, then the
 * callers add the enclosing keys and indexes from the inside out, and taking the error joins them
 * into a path.
 */
#include "json/reader.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>

#include "domain/hex.h"
#include "json/writer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tamrisk::json {

namespace {

// Bytes that a string may hold as they are: printable ASCII but the quote
// and the backslash. Everything else takes the slow path of the loop.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  // 0x7F counts as plain, since JSON bars only the control characters below 0x20. The block scan
  // agrees: as a signed byte it is 127, above the space.
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = false;
  t['\\'] = false;
  return t;
}();

// Where the run of plain bytes that begins at `pos` ends (n when it runs to
// the end): sixteen bytes at a time where the processor can, so that the
// long texts of a sync pack (its sealed bytes in hex, 16 MiB of them) are
// not read one byte at a time; the last bytes, short of a block, one by one.
size_t plain_run_end(const unsigned char* bytes, size_t pos, size_t n) {
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  // A block is loaded only when all sixteen bytes lie inside the text, so nothing past n is read.
  for (; pos + 16 <= n; pos += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + pos));
    // Compared as signed bytes, those of 0x80 and above are below the space
    // too: a control byte and the start of a UTF-8 sequence both end a run.
    const __m128i stops =
        _mm_or_si128(_mm_cmplt_epi8(block, space),
                     _mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)));
    // Bit k of the mask belongs to byte pos + k, so the count of trailing zero bits is the
    // distance to the first stop: a mask of binary 1000 ends the run at pos + 3.
    if (const int mask = _mm_movemask_epi8(stops))
      return pos + static_cast<size_t>(std::countr_zero(static_cast<unsigned>(mask)));
  }
#endif
  while (pos < n && kPlain[bytes[pos]]) ++pos;
  return pos;
}

constexpr bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Expects a code point up to U+10FFFF that is no surrogate, which the escape reader has settled
// before the call. U+20AC takes the three-byte branch and becomes E2 82 AC.
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::string_view kEofString = "EOF while parsing a string";
constexpr std::string_view kBadCodePoint = "invalid unicode code point";

}  // namespace

std::string ReadError::positioned() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string ReadError::text() const {
  if (path.empty()) return positioned();
  return path + ": " + positioned();
}

// Escapes just the quote and the backslash; other characters, line breaks included, go into the
// message as they are.
std::string found_string(std::string_view text) {
  std::string out = "string \"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

bool Reader::fail(ReadError::Kind kind, std::string message, size_t offset) {
  // Blaming the byte after the cursor at the end of the text would point past it, so the offset is
  // cut back to the text's size.
  if (offset > text_.size()) offset = text_.size();
  error_.kind = kind;
  error_.message = std::move(message);
  size_t line = 1, line_start = 0;
  for (size_t i = 0; i < offset; ++i) {
    if (text_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_.line = line;
  error_.column = offset - line_start;
  // Places noted for an earlier error must not leak into this one, so in_key and in_index have to
  // be called after the failure, not before.
  segments_.clear();
  return false;
}

// For a byte that has been looked at but not consumed: pos_ + 1 takes it into the column.
bool Reader::syntax_error(std::string message) {
  return fail(ReadError::Kind::Syntax, std::move(message), pos_ + 1);
}
// For a byte already consumed, or for the end of the text, where there is no further byte to
// blame.
bool Reader::syntax_error_here(std::string message) {
  return fail(ReadError::Kind::Syntax, std::move(message), pos_);
}
bool Reader::data_error(std::string message) {
  return fail(ReadError::Kind::Data, std::move(message), pos_);
}

void Reader::in_key(std::string_view key) { segments_.push_back({false, 0, std::string(key)}); }
void Reader::in_index(size_t index) { segments_.push_back({true, index, {}}); }

// Segments were added from the innermost outwards, so walking them backwards gives the path from
// the root: key b, index 2, key a come out as "a[2].b". The error is moved out, so it can be taken
// once.
ReadError Reader::take_error() {
  std::string path;
  for (auto it = segments_.rbegin(); it != segments_.rend(); ++it) {
    if (it->is_index) {
      path += '[';
      path += std::to_string(it->index);
      path += ']';
    } else {
      // A dot goes between a key and what precedes it, but not at the very start of the path.
      if (it != segments_.rbegin()) path += '.';
      path += it->key;
    }
  }
  segments_.clear();
  error_.path = std::move(path);
  return std::move(error_);
}

// --- strings ---

bool Reader::read_string_view(std::string_view& out, std::string& scratch) {
  ++pos_;  // the opening quote
  const size_t start = pos_;
  const size_t n = text_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  pos_ = plain_run_end(bytes, pos_, n);
  if (pos_ < n && bytes[pos_] == '"') {
    // A string without escapes or non-ASCII bytes is returned as a view into the text itself, with
    // no copy.
    out = text_.substr(start, pos_ - start);
    ++pos_;
    return true;
  }
  // Otherwise the plain start is copied and the rest decoded behind it. The result then points
  // into scratch and holds until scratch is next changed.
  scratch.assign(text_.data() + start, pos_ - start);
  if (!read_string_body(scratch, pos_)) return false;
  out = scratch;
  return true;
}

// Expects the cursor on the opening quote. On failure, out may hold the part decoded so far.
bool Reader::read_string(std::string& out) {
  // The common case (no escapes, ASCII) copies once, straight from the text.
  ++pos_;
  const size_t start = pos_;
  const size_t n = text_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  pos_ = plain_run_end(bytes, pos_, n);
  if (pos_ < n && bytes[pos_] == '"') {
    out.assign(text_.data() + start, pos_ - start);
    ++pos_;
    return true;
  }
  out.assign(text_.data() + start, pos_ - start);
  return read_string_body(out, pos_);
}

// Continues a string at pos_, appending its decoded text to out, through the
// closing quote.
bool Reader::read_string_body(std::string& out, size_t run_start) {
  const size_t n = text_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  // Raw bytes from run up to pos_ are accepted but not yet copied. UTF-8 sequences are checked and
  // left in the run, so a copy happens just at an escape or at the closing quote.
  size_t run = run_start;
  auto flush = [&] { out.append(text_.data() + run, pos_ - run); };
  for (;;) {
    pos_ = plain_run_end(bytes, pos_, n);
    if (pos_ >= n) return fail(ReadError::Kind::Syntax, std::string(kEofString), n);
    const unsigned char c = bytes[pos_];
    if (c == '"') {
      flush();
      ++pos_;
      return true;
    }
    if (c >= 0x80) {
      // One UTF-8 sequence: shortest form only, no surrogates, at most U+10FFFF.
      size_t len;
      // Only the second byte's range depends on the lead byte. After E0 it starts at A0, since
      // less would encode a value below U+0800; after ED it ends at 9F, before the surrogates; F0
      // and F4 likewise bar values below U+10000 and above U+10FFFF.
      unsigned char lo = 0x80, hi = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
      } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      } else {
        // Lands here for a stray continuation byte, for C0 and C1, which could only begin overlong
        // forms, and for F5 and above.
        return fail(ReadError::Kind::Syntax, std::string(kBadCodePoint), pos_ + 1);
      }
      for (size_t k = 1; k < len; ++k) {
        // A sequence cut off by the end of the text is reported as an unfinished string, not as a
        // bad code point.
        if (pos_ + k >= n) return fail(ReadError::Kind::Syntax, std::string(kEofString), n);
        const unsigned char b = bytes[pos_ + k];
        const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
        if (b < min || b > max)
          return fail(ReadError::Kind::Syntax, std::string(kBadCodePoint), pos_ + k + 1);
      }
      pos_ += len;
      continue;
    }
    // Quotes and bytes from 0x80 up are dealt with above, so a byte that is no backslash here is
    // below 0x20.
    if (c != '\\') {
      return fail(ReadError::Kind::Syntax,
                  "control character (\\u0000-\\u001F) found while parsing a string", pos_ + 1);
    }
    // The text before the escape must be copied before the decoded character is appended, or the
    // order would be lost. run restarts after the escape at the end of the loop.
    flush();
    ++pos_;
    if (pos_ >= n) return fail(ReadError::Kind::Syntax, std::string(kEofString), n);
    const unsigned char e = bytes[pos_++];
    switch (e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // Reads four hex digits into v. The cursor moves past a digit before it is checked, so
        // that the error's column falls on the bad digit.
        auto hex4 = [&](uint32_t& v) {
          v = 0;
          for (int k = 0; k < 4; ++k) {
            if (pos_ >= n) return fail(ReadError::Kind::Syntax, std::string(kEofString), n);
            const int h = domain::hex_value(static_cast<char>(bytes[pos_]));
            ++pos_;
            if (h < 0) return fail(ReadError::Kind::Syntax, "unexpected end of hex escape", pos_);
            v = v * 16 + static_cast<uint32_t>(h);
          }
          return true;
        };
        uint32_t cp;
        if (!hex4(cp)) return false;
        // A trailing surrogate cannot come first; one that belongs to a pair is consumed together
        // with its leading half below.
        if (cp >= 0xDC00 && cp <= 0xDFFF)
          return fail(ReadError::Kind::Syntax, std::string(kBadCodePoint), pos_);
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (pos_ + 1 < n && bytes[pos_] == '\\' && bytes[pos_ + 1] == 'u') {
            pos_ += 2;
            uint32_t low;
            if (!hex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF)
              return fail(ReadError::Kind::Syntax, "lone leading surrogate in hex escape", pos_);
            // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600.
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else {
            if (pos_ >= n) return fail(ReadError::Kind::Syntax, std::string(kEofString), n);
            return fail(ReadError::Kind::Syntax, "lone leading surrogate in hex escape", pos_);
          }
        }
        append_utf8(out, cp);
        break;
      }
      default:
        return fail(ReadError::Kind::Syntax, "invalid escape", pos_);
    }
    run = pos_;
  }
}

// --- numbers ---

bool Reader::read_number(Number& out, bool out_of_range_ok) {
  // The cursor must be on a minus sign or a digit: the first byte is read without a bounds check.
  const size_t start = pos_;
  const size_t n = text_.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(text_.data());
  bool negative = false;
  if (bytes[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return syntax_error_here("invalid number");
  uint64_t magnitude = 0;
  bool overflow = false;
  if (bytes[pos_] == '0') {
    ++pos_;
    // JSON allows no leading zeros, so "01" is refused while "0", "0.5" and "0e1" go on.
    if (pos_ < n && is_digit(bytes[pos_])) return syntax_error("invalid number");
  } else if (is_digit(bytes[pos_])) {
    while (pos_ < n && is_digit(bytes[pos_])) {
      const uint64_t d = bytes[pos_] - '0';
      // Tests before multiplying. With magnitude 1844674407370955161 a next digit of 5 still fits
      // 64 bits and 6 does not. Once overflow is set, magnitude is no longer used and the number
      // is read as a double.
      if (magnitude > (std::numeric_limits<uint64_t>::max() - d) / 10) overflow = true;
      else magnitude = magnitude * 10 + d;
      ++pos_;
    }
  } else {
    ++pos_;
    return syntax_error_here("invalid number");
  }
  bool is_float = false;
  if (pos_ < n && bytes[pos_] == '.') {
    is_float = true;
    ++pos_;
    // At the end of the text the error sits on the last byte; otherwise it sits on the byte found
    // where a digit was due.
    if (pos_ >= n || !is_digit(bytes[pos_])) return pos_ >= n ? syntax_error_here("invalid number")
                                                              : syntax_error("invalid number");
    while (pos_ < n && is_digit(bytes[pos_])) ++pos_;
  }
  if (pos_ < n && (bytes[pos_] == 'e' || bytes[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    if (pos_ < n && (bytes[pos_] == '+' || bytes[pos_] == '-')) ++pos_;
    if (pos_ >= n || !is_digit(bytes[pos_])) return pos_ >= n ? syntax_error_here("invalid number")
                                                              : syntax_error("invalid number");
    while (pos_ < n && is_digit(bytes[pos_])) ++pos_;
  }
  // Whole numbers stay exact where they can: Int up to INT64_MAX, Uint above that, and Int for
  // negatives down to INT64_MIN. Anything beyond, such as -9223372036854775809, falls through to a
  // double. "-0" becomes the integer 0, while "-0.0" keeps its sign as a double.
  if (!is_float && !overflow) {
    if (!negative) {
      if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
        out.kind = Number::Kind::Int;
        out.i = static_cast<int64_t>(magnitude);
      } else {
        out.kind = Number::Kind::Uint;
        out.u = magnitude;
      }
      return true;
    }
    if (magnitude <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1) {
      out.kind = Number::Kind::Int;
      out.i = static_cast<int64_t>(0 - magnitude);  // wraps exactly onto INT64_MIN
      return true;
    }
  }
  double value = 0;
  const char* first = text_.data() + start;
  const char* last = text_.data() + pos_;
  // The syntax has been checked, so from_chars takes the whole range, minus sign included. When
  // the result is out of range it leaves value unset, which is why the branch below has to supply
  // one.
  auto res = std::from_chars(first, last, value);
  if (res.ec == std::errc::result_out_of_range) {
    // Either too large for a double (refused) or too small (reads as zero):
    // tell them apart by where the decimal point of the value falls.
    std::string_view t(first, static_cast<size_t>(last - first));
    if (negative) t.remove_prefix(1);
    // point is where the decimal point falls relative to the first nonzero digit. "123e400" has
    // three digits before it, so 3 + 400 is positive and the value too large; "0.001e-400" gives
    // -2 - 400, so it is too small.
    long point = 0;
    size_t i = 0;
    while (i < t.size() && t[i] == '0') ++i;
    size_t digits_before = 0;
    while (i < t.size() && is_digit(t[i])) ++i, ++digits_before;
    point = static_cast<long>(digits_before);
    if (digits_before == 0 && i < t.size() && t[i] == '.') {
      ++i;
      while (i < t.size() && t[i] == '0') ++i, --point;
    }
    size_t e = t.find_first_of("eE");
    long exponent = 0;
    if (e != std::string_view::npos) {
      size_t k = e + 1;
      bool exp_negative = false;
      // The syntax check guarantees a digit after the "e" and its sign, so t[k] exists.
      if (t[k] == '+' || t[k] == '-') exp_negative = t[k++] == '-';
      for (; k < t.size(); ++k) {
        // Growth stops once the exponent reaches 100000000, so it stays at or below 999999999 and
        // fits even a 32-bit long, however many digits are written.
        if (exponent < 100000000) exponent = exponent * 10 + (t[k] - '0');
      }
      if (exp_negative) exponent = -exponent;
    }
    if (point + exponent > 0) {
      if (!out_of_range_ok) return syntax_error_here("number out of range");
      value = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    } else {
      value = negative ? -0.0 : 0.0;
    }
  }
  out.kind = Number::Kind::Float;
  out.f = value;
  return true;
}

// Called with the first letter already consumed, so "null" is checked as "ull". What follows the
// word is not looked at: the x of "nullx" is left for the caller's next step to refuse.
bool Reader::read_ident(std::string_view rest) {
  for (char expected : rest) {
    if (pos_ >= text_.size()) return syntax_error_here("EOF while parsing a value");
    if (text_[pos_] != expected) {
      // Stepping over the wrong letter puts the error's column on it.
      ++pos_;
      return syntax_error_here("expected ident");
    }
    ++pos_;
  }
  return true;
}

// --- containers ---

bool Reader::enter() {
  // Called with the cursor still on the opening bracket, so the error points at it. Each success
  // must be matched by a leave() once the container is closed.
  if (depth_ >= kMaxDepth) return syntax_error("recursion limit exceeded");
  ++depth_;
  return true;
}

// Moves to the next element and tells through has whether there is one. At the end the "]" is left
// unconsumed: the caller advances over it and leaves. first must start out true; it is cleared
// here, and from then on a comma is required.
bool Reader::next_element(bool& first, bool& has) {
  int c = peek_ws();
  if (c < 0) return syntax_error("EOF while parsing a list");
  if (c == ']') {
    has = false;
    return true;
  }
  // No check for a comma here: in "[,1]" the reader of the element meets it and reports "expected
  // value".
  if (first) {
    first = false;
    has = true;
    return true;
  }
  if (c != ',') return syntax_error("expected `,` or `]`");
  advance();
  c = peek_ws();
  if (c == ']') return syntax_error("trailing comma");
  if (c < 0) return syntax_error("EOF while parsing a value");
  has = true;
  return true;
}

// Looks ahead from the opening "[" to its matching bracket without moving the cursor. It checks no
// syntax, so the count is exact just for well-formed text, and it costs a pass over the whole
// array.
size_t Reader::count_elements() const {
  int depth = 0;
  size_t commas = 0;
  bool any = false;
  for (size_t i = pos_; i < text_.size(); ++i) {
    const char c = text_[i];
    // Anything but white space, commas and the closing bracket at the top level proves an element,
    // which tells "[ ]" (0) from "[1]" (1), neither of which has a comma. In "[1,[2,3]]" the inner
    // comma is at depth 2, so the result is 2.
    if (depth == 1 && c != ',' && c != ']' && c != ' ' && c != '\n' && c != '\t' && c != '\r')
      any = true;
    if (c == '"') {
      // On to the string's closing quote, over escaped characters.
      for (++i; i < text_.size() && text_[i] != '"'; ++i)
        if (text_[i] == '\\') ++i;
    } else if (c == '[' || c == '{') {
      ++depth;
    } else if (c == ']' || c == '}') {
      if (--depth <= 0) break;
    } else if (c == ',' && depth == 1) {
      ++commas;
    }
  }
  return any ? commas + 1 : 0;
}

// The counterpart of next_element for objects. When has is set, the cursor is on the key's opening
// quote, and the caller reads the key and then calls expect_colon. The closing brace is likewise
// left to the caller.
bool Reader::next_key(bool& first, bool& has) {
  int c = peek_ws();
  if (c < 0) return syntax_error("EOF while parsing an object");
  if (c == '}') {
    has = false;
    return true;
  }
  if (first) {
    first = false;
    if (c != '"') return syntax_error("key must be a string");
    has = true;
    return true;
  }
  if (c != ',') return syntax_error("expected `,` or `}`");
  advance();
  c = peek_ws();
  if (c == '"') {
    has = true;
    return true;
  }
  if (c == '}') return syntax_error("trailing comma");
  if (c < 0) return syntax_error("EOF while parsing a value");
  return syntax_error("key must be a string");
}

bool Reader::expect_colon() {
  int c = peek_ws();
  if (c < 0) return syntax_error("EOF while parsing an object");
  if (c != ':') return syntax_error("expected `:`");
  advance();
  return true;
}

// Closes an array after its last expected element. Unlike next_element it consumes the "]", but it
// does not call leave(). With two elements expected, "[1,2,3]" fails as trailing characters at the
// 3.
bool Reader::end_fixed_array() {
  int c = peek_ws();
  if (c == ']') {
    advance();
    return true;
  }
  if (c < 0) return syntax_error("EOF while parsing a list");
  if (c == ',') {
    advance();
    if (peek_ws() == ']') return syntax_error("trailing comma");
  }
  return syntax_error("trailing characters");
}

// Reports a value of the wrong type and so returns false in each case. Scalars are read in full
// first, to quote them and because a malformed one must give its own syntax error instead. Arrays
// and objects are named by their opening bracket alone.
bool Reader::invalid_type(std::string_view expected) {
  const int c = peek_ws();
  std::string found;
  switch (c) {
    case -1: return syntax_error("EOF while parsing a value");
    case 'n':
      advance();
      if (!read_ident("ull")) return false;
      found = "null";
      break;
    case 't':
      advance();
      if (!read_ident("rue")) return false;
      found = "boolean `true`";
      break;
    case 'f':
      advance();
      if (!read_ident("alse")) return false;
      found = "boolean `false`";
      break;
    case '"': {
      std::string s;
      if (!read_string(s)) return false;
      found = found_string(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: {
      if (c != '-' && !is_digit(c)) return syntax_error("expected value");
      Number num;
      if (!read_number(num)) return false;
      switch (num.kind) {
        case Number::Kind::Int: found = "integer `" + std::to_string(num.i) + "`"; break;
        case Number::Kind::Uint: found = "integer `" + std::to_string(num.u) + "`"; break;
        case Number::Kind::Float: found = "floating point `" + float_text(num.f) + "`"; break;
      }
    }
  }
  std::string message = "invalid type: ";
  message += found;
  message += ", expected ";
  message += expected;
  return data_error(std::move(message));
}

// --- generic values ---

namespace {

// One open array or object of a value being read (or skipped). in_child is
// set while one of its elements is being read, so that a failure can name
// the element's place.
struct Frame {
  explicit Frame(bool object) : is_object(object) {}
  bool is_object;
  // Handed to next_element or next_key, which clear it at the first element.
  bool first = true;
  bool in_child = false;
  size_t index = 0;  // elements finished so far
  // Holds the current key until its value is finished, both for storing it and for naming the
  // place of an error.
  std::string key;
  Value value;
};

// Build: the value is kept. Numbers too large for a double are refused unless
// out_of_range_ok.
template <bool Build>
bool read_any(Reader& r, Value* out, bool out_of_range_ok) {
  // Nested containers live on this stack instead of in recursive calls, so the depth of the text
  // does not use up the call stack.
  std::vector<Frame> stack;
  std::string scratch;
  Value scalar;
  // Must run after the reader has recorded its error, which clears earlier places. Frames are
  // walked from the innermost out, the order take_error expects. A frame that is between elements
  // adds nothing, so a missing comma is blamed on the container itself.
  auto fail = [&] {
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
      if (!it->in_child) continue;
      if (it->is_object) r.in_key(it->key);
      else r.in_index(it->index);
    }
    return false;
  };
  for (;;) {
    // Read the start of one value: a scalar whole, or the opening of a container.
    bool opened = false;
    const int c = r.peek_ws();
    switch (c) {
      case -1: r.syntax_error("EOF while parsing a value"); return fail();
      case '[':
      case '{':
        if (!r.enter()) return fail();
        r.advance();
        stack.emplace_back(c == '{');
        if constexpr (Build) stack.back().value = c == '{' ? Value::object() : Value::array();
        opened = true;
        break;
      case '"':
        if constexpr (Build) {
          scalar = Value(std::string());
          // Decodes straight into the string inside the new value, which saves a copy.
          if (!r.read_string(scalar.as_string())) return fail();
        } else {
          std::string_view ignored;
          if (!r.read_string_view(ignored, scratch)) return fail();
        }
        break;
      case 't':
        r.advance();
        if (!r.read_ident("rue")) return fail();
        if constexpr (Build) scalar = Value(true);
        break;
      case 'f':
        r.advance();
        if (!r.read_ident("alse")) return fail();
        if constexpr (Build) scalar = Value(false);
        break;
      case 'n':
        r.advance();
        if (!r.read_ident("ull")) return fail();
        if constexpr (Build) scalar = Value();
        break;
      default: {
        if (c != '-' && !is_digit(c)) {
          r.syntax_error("expected value");
          return fail();
        }
        Number num;
        if (!r.read_number(num, out_of_range_ok)) return fail();
        if constexpr (Build) {
          switch (num.kind) {
            case Number::Kind::Int: scalar = Value(num.i); break;
            case Number::Kind::Uint: scalar = Value(num.u); break;
            case Number::Kind::Float: scalar = Value(num.f); break;
          }
        }
      }
    }
    // A scalar is finished at once, but a container just opened has first to be asked for its
    // elements. For "[1]" the outer loop opens the array, the inner one finds an element, the next
    // round reads and stores the 1, and the closing bracket then delivers the array itself.
    bool deliver = !opened;
    // Hand finished values to their container and step the containers on
    // until one wants its next element read.
    for (;;) {
      if (deliver) {
        if (stack.empty()) {
          if constexpr (Build) *out = std::move(scalar);
          return true;
        }
        Frame& top = stack.back();
        if constexpr (Build) {
          // When a key repeats, the last value replaces the earlier one.
          if (top.is_object) top.value.as_object().insert_or_assign(std::move(top.key), std::move(scalar));
          else top.value.as_array().push_back(std::move(scalar));
        }
        // Cleared before the separator is read, so that an error there does not name the element
        // just finished. index now names the next one.
        top.in_child = false;
        ++top.index;
        deliver = false;
      }
      // The stack is not empty here: either a container was just opened or a value was just stored
      // in one.
      Frame& top = stack.back();
      bool has = false;
      if (top.is_object) {
        if (!r.next_key(top.first, has)) return fail();
        if (has) {
          std::string_view key;
          // in_child is still false, so a bad key or a missing colon is reported at the object,
          // not under the key.
          if (!r.read_string_view(key, scratch)) return fail();
          top.key.assign(key);
          if (!r.expect_colon()) return fail();
        }
      } else {
        if (!r.next_element(top.first, has)) return fail();
      }
      if (has) {
        top.in_child = true;
        break;
      }
      r.advance();  // the closing bracket
      r.leave();
      // The finished container takes the place of a scalar and goes round again into its parent,
      // or into out when it was the outermost. It has to be moved out before its frame is popped.
      if constexpr (Build) scalar = std::move(top.value);
      stack.pop_back();
      deliver = true;
    }
  }
}

}  // namespace

// out is assigned once the whole value has been read, so a failure leaves it as it was.
bool Reader::read_value(Value& out) { return read_any<true>(*this, &out, false); }
// A skipped value only has to be well-formed; its size is nobody's concern,
// so an out-of-range float is dropped like any other.
bool Reader::skip_value() { return read_any<false>(*this, nullptr, true); }
// Accepts the same texts as read_value without building anything, so unlike skip_value it refuses
// a number too large for a double.
bool Reader::check_value() { return read_any<false>(*this, nullptr, false); }

std::expected<Value, ReadError> parse(std::string_view text) {
  Reader r(text);
  Value v;
  if (!r.read_value(v)) return std::unexpected(r.take_error());
  // White space may follow the value but nothing else: "1 2" fails at the 2.
  if (r.peek_ws() >= 0) {
    r.syntax_error("trailing characters");
    return std::unexpected(r.take_error());
  }
  return v;
}

}  // namespace tamrisk::json
