/*
 * Walks records through their field tables: one set of loops reads, writes and converts every
 * record, calling the function pointers in each FieldDesc for the typed work. read_record looks at
 * the first byte and picks the array or object walker, which drives the Reader token by token and
 * stops at the first false, adding the key or index of the failing field on the way out. On the
 * output side the two text writers share one template and differ in key order and per-field
 * writer, while record_value builds a tree. Enum words, integers and doubles are read here too.
 */
#include "json/record.h"

namespace tamrisk::json {

namespace {

std::string name_text(const RecordDesc& desc) {
  std::string t = "struct ";
  t += desc.name;
  return t;
}

// Also serves as the expected text when a tuple meets something other than an array. A two-field
// tuple gives "a tuple of size 2", a one-field record named Label "struct Label with 1 element".
std::string length_text(const RecordDesc& desc) {
  if (desc.shape == Shape::Tuple) return "a tuple of size " + std::to_string(desc.fields.size());
  std::string t = name_text(desc);
  t += " with ";
  t += std::to_string(desc.fields.size());
  t += desc.fields.size() == 1 ? " element" : " elements";
  return t;
}

bool read_array_form(Reader& r, const RecordDesc& desc, void* record) {
  if (!r.enter()) return false;
  r.advance();
  bool first = true;
  for (size_t i = 0; i < desc.fields.size(); ++i) {
    const FieldDesc& f = desc.fields[i];
    bool has = false;
    if (!r.next_element(first, has)) return false;
    if (!has) {
      // The closing bracket stays unread, so each remaining field meets it again and
      // end_fixed_array finally checks it. With three fields and the input [1,2], a Defaulted
      // third field is reset; a Required or Optional one fails with "invalid length 2".
      if (f.input == Input::Defaulted) {
        f.reset(record);
        continue;
      }
      r.advance();  // the closing bracket, so the position points past it
      return r.data_error("invalid length " + std::to_string(i) + ", expected " + length_text(desc));
    }
    if (!f.read(r, record)) {
      r.in_index(i);
      return false;
    }
  }
  if (!r.end_fixed_array()) return false;
  r.leave();
  return true;
}

bool read_object_form(Reader& r, const RecordDesc& desc, void* record) {
  if (!r.enter()) return false;
  r.advance();
  const size_t n = desc.fields.size();
  // One bit per table index, which is why Codec caps a record at 64 fields: a shift by 64 or more
  // would be undefined.
  uint64_t seen = 0;
  size_t expect = 0;  // keys mostly come in table order: try the next one first
  bool first = true;
  std::string scratch;
  for (;;) {
    bool has = false;
    if (!r.next_key(first, has)) return false;
    if (!has) break;
    std::string_view key;
    if (!r.read_string_view(key, scratch)) return false;
    size_t index = n;
    // With keys a, b, c in the table and only a and c in the text, a sets expect to 1, the guess b
    // misses, and the scan finds c at 2. expect then becomes 3, equal to n, so the bound must be
    // tested before indexing.
    if (expect < n && desc.fields[expect].key == key) {
      index = expect;
    } else {
      for (size_t i = 0; i < n; ++i) {
        if (desc.fields[i].key == key) {
          index = i;
          break;
        }
      }
    }
    // An unknown key leaves seen and expect alone, so it may repeat freely and does not disturb
    // the guess for the next known key.
    if (index == n) {
      if (!r.expect_colon()) return false;
      if (!r.skip_value()) {
        r.in_key(key);
        return false;
      }
      continue;
    }
    const FieldDesc& f = desc.fields[index];
    const uint64_t bit = uint64_t{1} << index;
    // Tested before the value is read, so a second occurrence never overwrites the first value.
    if (seen & bit) {
      std::string message = "duplicate field `";
      message += f.key;
      message += '`';
      return r.data_error(std::move(message));
    }
    if (!r.expect_colon()) return false;
    if (!f.read(r, record)) {
      r.in_key(f.key);
      return false;
    }
    seen |= bit;
    expect = index + 1;
  }
  r.advance();  // the closing brace
  r.leave();
  // Runs in table order, so the first missing Required field is the one named. Other absent fields
  // are reset to T{}, whatever the record held before the call.
  for (size_t i = 0; i < n; ++i) {
    if (seen & (uint64_t{1} << i)) continue;
    const FieldDesc& f = desc.fields[i];
    if (f.input == Input::Required) {
      std::string message = "missing field `";
      message += f.key;
      message += '`';
      return r.data_error(std::move(message));
    }
    f.reset(record);
  }
  return true;
}

// A record as JSON text: a tuple's values in declaration order, or an object
// of the fields that are not omitted, its keys in declaration order or, when
// `keys_sorted`, in ascending byte order. `write_value` writes one field's
// value.
template <class WriteValue>
void write_shaped(std::string& out, const RecordDesc& desc, const void* record, bool keys_sorted,
                  WriteValue write_value) {
  // Position alone identifies a tuple's values, so omission and key sorting do not apply here.
  if (desc.shape == Shape::Tuple) {
    out += '[';
    for (size_t i = 0; i < desc.fields.size(); ++i) {
      if (i) out += ',';
      write_value(desc.fields[i]);
    }
    out += ']';
    return;
  }
  out += '{';
  bool first = true;
  // first changes only once a member is really written, so an omitted leading field leaves no
  // stray comma.
  auto member = [&](const FieldDesc& f) {
    if (f.omitted && f.omitted(record)) return;
    if (!first) out += ',';
    first = false;
    // Keys are fixed camelCase names that need no escaping.
    out += '"';
    out += f.key;
    out += "\":";
    write_value(f);
  };
  if (keys_sorted) {
    for (uint8_t index : desc.by_key) member(desc.fields[index]);
  } else {
    for (const FieldDesc& f : desc.fields) member(f);
  }
  out += '}';
}

}  // namespace

bool read_record(Reader& r, const RecordDesc& desc, void* record) {
  const int c = r.peek_ws();
  if (desc.shape == Shape::Tuple) {
    if (c == '[') return read_array_form(r, desc, record);
    return r.invalid_type(length_text(desc));
  }
  if (c == '{') return read_object_form(r, desc, record);
  if (c == '[') return read_array_form(r, desc, record);
  return r.invalid_type(name_text(desc));
}

void write_record(std::string& out, const RecordDesc& desc, const void* record) {
  write_shaped(out, desc, record, false, [&](const FieldDesc& f) { f.write(out, record); });
}

// Uses each field's write_value_text rather than write, so records nested inside also come out
// with sorted keys.
void write_record_value_text(std::string& out, const RecordDesc& desc, const void* record) {
  write_shaped(out, desc, record, true, [&](const FieldDesc& f) { f.write_value_text(out, record); });
}

// Must skip the same omitted fields as write_shaped, or the tree and the directly written value
// text would disagree.
Value record_value(const RecordDesc& desc, const void* record) {
  if (desc.shape == Shape::Tuple) {
    Array a;
    for (const FieldDesc& f : desc.fields) a.push_back(f.to_value(record));
    return Value(std::move(a));
  }
  Object o;
  for (const FieldDesc& f : desc.fields) {
    if (f.omitted && f.omitted(record)) continue;
    o.insert_or_assign(std::string(f.key), f.to_value(record));
  }
  return Value(std::move(o));
}

// For the word x: one choice gives "expected `a`", two give "expected `a` or `b`", three give
// "expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words) {
  std::string m = "unknown variant `";
  m += word;
  m += "`, expected ";
  auto quoted = [](std::string_view w) {
    std::string q;
    q.reserve(w.size() + 2);
    q += '`';
    q += w;
    q += '`';
    return q;
  };
  if (words.empty()) {
    m += "there are no variants";
  } else if (words.size() == 1) {
    m += quoted(words[0]);
  } else if (words.size() == 2) {
    m += quoted(words[0]) + " or " + quoted(words[1]);
  } else {
    m += "one of ";
    for (size_t i = 0; i < words.size(); ++i) {
      if (i) m += ", ";
      m += quoted(words[i]);
    }
  }
  return m;
}

// Accepts "word" or {"word": null} and yields the word's position in words, which Codec casts
// straight to the enum; the list must therefore follow the enumerators' values from 0. index is
// untouched when no word matches.
bool read_enum(Reader& r, std::span<const std::string_view> words, size_t& index) {
  std::string scratch;
  auto match = [&](std::string_view word) {
    for (size_t i = 0; i < words.size(); ++i) {
      if (words[i] == word) {
        index = i;
        return true;
      }
    }
    return r.data_error(unknown_variant(word, words));
  };
  int c = r.peek_ws();
  if (c == '"') {
    std::string_view word;
    if (!r.read_string_view(word, scratch)) return false;
    return match(word);
  }
  if (c != '{') {
    if (c < 0) return r.syntax_error("EOF while parsing a value");
    return r.syntax_error("expected value");
  }
  // The one-entry object form {"word": null}.
  if (!r.enter()) return false;
  r.advance();
  c = r.peek_ws();
  if (c < 0) return r.syntax_error("EOF while parsing a value");
  if (c == '}') return r.syntax_error("expected value");
  if (c != '"') return r.syntax_error("key must be a string");
  std::string_view word;
  if (!r.read_string_view(word, scratch)) return false;
  if (!match(word)) return false;
  if (!r.expect_colon()) return false;
  if (r.peek_ws() == 'n') {
    r.advance();
    if (!r.read_ident("ull")) return false;
  } else {
    return r.invalid_type("unit");
  }
  c = r.peek_ws();
  if (c < 0) return r.syntax_error("EOF while parsing an object");
  // A comma is refused here as well, which holds the object form to a single entry.
  if (c != '}') return r.syntax_error("expected value");
  r.advance();
  r.leave();
  return true;
}

namespace detail {

// On success both si and ui are set, and the caller takes the one matching its signedness.
bool read_integer(Reader& r, std::string_view expected, int64_t lo, uint64_t hi, int64_t& si, uint64_t& ui) {
  const int c = r.peek_ws();
  if (c != '-' && !(c >= '0' && c <= '9')) return r.invalid_type(expected);
  Number n;
  if (!r.read_number(n)) return false;
  auto out_of_range = [&](std::string digits) {
    std::string m = "invalid value: integer `";
    m += digits;
    m += "`, expected ";
    m += expected;
    return r.data_error(std::move(m));
  };
  switch (n.kind) {
    case Number::Kind::Int:
      // The sign is tested before the cast: -1 as uint64_t is 18446744073709551615 and would
      // exceed every smaller hi, refusing a valid negative.
      if (n.i < lo || (n.i >= 0 && static_cast<uint64_t>(n.i) > hi)) return out_of_range(std::to_string(n.i));
      si = n.i;
      ui = static_cast<uint64_t>(n.i);
      return true;
    case Number::Kind::Uint:
      if (n.u > hi) return out_of_range(std::to_string(n.u));
      ui = n.u;
      // A signed caller passes a hi of at most the int64_t maximum, so a value that would not fit
      // si has already been refused for it.
      si = static_cast<int64_t>(n.u);
      return true;
    // Integers beyond the 64-bit ranges arrive as doubles too, so 18446744073709551616 is refused
    // as a floating point type, not as an out-of-range integer.
    case Number::Kind::Float:
      break;
  }
  std::string m = "invalid type: floating point `";
  m += float_text(n.f);
  m += "`, expected ";
  m += expected;
  return r.data_error(std::move(m));
}

}  // namespace detail

// Integers are accepted and converted, which can round above 2^53: 9007199254740993 becomes
// 9007199254740992.
bool Codec<double>::read(Reader& r, double& v) {
  const int c = r.peek_ws();
  if (c != '-' && !(c >= '0' && c <= '9')) return r.invalid_type("f64");
  Number n;
  if (!r.read_number(n)) return false;
  switch (n.kind) {
    case Number::Kind::Int: v = static_cast<double>(n.i); break;
    case Number::Kind::Uint: v = static_cast<double>(n.u); break;
    case Number::Kind::Float: v = n.f; break;
  }
  return true;
}

}  // namespace tamrisk::json
