#include "json/writer.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <vector>

namespace tamrisk::json {

namespace {

// 0: copy as is; 1: needs an escape.
constexpr std::array<uint8_t, 256> kNeedsEscape = [] {
  std::array<uint8_t, 256> t{};
  for (int c = 0; c < 0x20; ++c) t[c] = 1;
  t['"'] = 1;
  t['\\'] = 1;
  return t;
}();

// Whether any byte of the word is one kNeedsEscape marks: below 0x20, the
// double quote or the backslash. Each test sets a byte's top bit only where
// that byte (not already high) matches, so the answer is exact.
constexpr bool needs_escape_in(uint64_t word) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  const uint64_t below_space = word - kOnes * 0x20;
  const uint64_t quote = word ^ (kOnes * '"');
  const uint64_t backslash = word ^ (kOnes * '\\');
  return ((below_space | (quote - kOnes) | (backslash - kOnes)) & ~word & kHighs) != 0;
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
      out.append(buf, 6);
    }
  }
}

// Lays out the shortest round-trip digits the way the wire expects: plain
// decimals while the point stays within 16 digits of the first one, exponent
// form beyond that.
void layout_float(std::string& out, double value) {
  char sci[40];
  auto res = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
  std::string_view s(sci, static_cast<size_t>(res.ptr - sci));
  if (!s.empty() && s[0] == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  size_t e_pos = s.find('e');
  std::string_view mantissa = s.substr(0, e_pos);
  int exponent = 0;
  std::from_chars(s.data() + e_pos + 1 + (s[e_pos + 1] == '+' ? 1 : 0), s.data() + s.size(), exponent);
  char digits[32];
  int n = 0;
  for (char c : mantissa)
    if (c != '.') digits[n++] = c;
  const int k = exponent - (n - 1);  // exponent of the last digit
  const int kk = n + k;              // position of the decimal point
  if (0 <= k && kk <= 16) {
    out.append(digits, static_cast<size_t>(n));
    out.append(static_cast<size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, static_cast<size_t>(kk));
    out += '.';
    out.append(digits + kk, static_cast<size_t>(n - kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<size_t>(-kk), '0');
    out.append(digits, static_cast<size_t>(n));
  } else {
    out += digits[0];
    if (n > 1) {
      out += '.';
      out.append(digits + 1, static_cast<size_t>(n - 1));
    }
    out += 'e';
    char buf[8];
    auto r = std::to_chars(buf, buf + sizeof buf, kk - 1);
    out.append(buf, static_cast<size_t>(r.ptr - buf));
  }
}

}  // namespace

void write_string(std::string& out, std::string_view text) {
  out += '"';
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  const auto* run = p;
  // Eight bytes at a time while none of them needs an escape: most texts
  // have none, and the bytes of other scripts are looked at a word at once.
  while (end - p >= 8) {
    uint64_t word;
    std::memcpy(&word, p, 8);
    if (!needs_escape_in(word)) {
      p += 8;
      continue;
    }
    for (const auto* stop = p + 8; p != stop; ++p) {
      if (kNeedsEscape[*p]) {
        out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
        append_escape(out, *p);
        run = p + 1;
      }
    }
  }
  for (; p != end; ++p) {
    if (kNeedsEscape[*p]) [[unlikely]] {
      out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(p - run));
      append_escape(out, *p);
      run = p + 1;
    }
  }
  out.append(reinterpret_cast<const char*>(run), static_cast<size_t>(end - run));
  out += '"';
}

void write_int(std::string& out, int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void write_uint(std::string& out, uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  out.append(buf, static_cast<size_t>(r.ptr - buf));
}

void write_float(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  layout_float(out, value);
}

std::string float_text(double value) {
  std::string out;
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  layout_float(out, value);
  return out;
}

void write_value(std::string& out, const Value& root) {
  // One frame per open container: where its next element is.
  struct Frame {
    const Value* container;
    size_t index;                 // arrays
    Object::const_iterator next;  // objects
  };
  std::vector<Frame> stack;
  const Value* current = &root;
  for (;;) {
    if (current) {
      switch (current->type()) {
        case Value::Type::Null: out += "null"; break;
        case Value::Type::Bool: write_bool(out, current->as_bool()); break;
        case Value::Type::Int: write_int(out, current->as_int()); break;
        case Value::Type::Uint: write_uint(out, current->as_uint()); break;
        case Value::Type::Float: write_float(out, current->as_float()); break;
        case Value::Type::String: write_string(out, current->as_string()); break;
        case Value::Type::Array:
          out += '[';
          stack.push_back({current, 0, {}});
          break;
        case Value::Type::Object:
          out += '{';
          stack.push_back({current, 0, current->as_object().begin()});
          break;
      }
      current = nullptr;
    }
    if (stack.empty()) return;
    Frame& top = stack.back();
    if (top.container->is_array()) {
      const Array& a = top.container->as_array();
      if (top.index == a.size()) {
        out += ']';
        stack.pop_back();
        continue;
      }
      if (top.index > 0) out += ',';
      current = &a[top.index++];
    } else {
      const Object& o = top.container->as_object();
      if (top.next == o.end()) {
        out += '}';
        stack.pop_back();
        continue;
      }
      if (top.next != o.begin()) out += ',';
      write_string(out, top.next->first);
      out += ':';
      current = &top.next->second;
      ++top.next;
    }
  }
}

std::string to_text(const Value& value) {
  std::string out;
  write_value(out, value);
  return out;
}

}  // namespace tamrisk::json
