// Declarative JSON records: one field table per record drives its decoding
// (object form and array form), its text form and its value form, and, for
// query records, the reading of a query string.
//
// A record R is described by specialising json::Describe<R>:
//
//   template <> struct json::Describe<Label> {
//     static constexpr std::string_view name = "Label";  // "struct Label" in messages
//     static constexpr auto fields = std::to_array({
//         json::field<&Label::id>("id"),
//         json::field<&Label::note>("note", json::Input::Defaulted),
//         json::field<&Label::color>("color", json::Input::Optional, json::Omit::WhenNone),
//     });
//   };
//
// What callers may rely on:
//  - decode<T>(text) reads one value of T and allows only white space after
//    it; a record reads from an object (unknown keys are read and dropped,
//    a known key met twice is refused at once, required keys are checked in
//    table order at the end) or from an array of its fields in table order
//    (a missing trailing Defaulted field takes its default; any other
//    missing field is refused with "invalid length").
//  - append_text/encode_text write the text form: keys in table order, no
//    white space, fields marked Omit left out when none or empty.
//  - to_value builds the value form, whose object keys sort by byte order.
//    append_value_text/value_text write the value form's text straight, the
//    bytes of to_text(to_value(v)) without the tree: for large answers whose
//    keys must come out sorted (the sync pack).
//  - Enums need json::EnumWords<E> (their words in variant order).
// Decoding never recurses on input depth beyond the fixed nesting of the
// records themselves; free values (json::Value fields) and skipped values
// are read iteratively.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace tamrisk::json {

// How a field reads when its key (or array element) is missing:
//  Required: refused; null refused unless the type is optional.
//  Optional: the key may be missing (object form only) and gives none.
//  Defaulted: missing gives the type's default, in both forms.
enum class Input : uint8_t { Required, Optional, Defaulted };
// Output: Never left out, or left out when none (optional) / empty (list).
enum class Omit : uint8_t { Never, WhenNone, WhenEmpty };
// Record: object or array form, written as an object. Tuple: array form
// only, written as an array ("a tuple of size N").
enum class Shape : uint8_t { Record, Tuple };

template <class T>
struct Codec;
template <class R>
struct Describe;
template <class E>
struct EnumWords;  // static constexpr std::span<const std::string_view> words;
template <class T>
struct TextCodec;  // query-string values

template <class T>
void append_value_text(std::string& out, const T& value);

// One field, type-erased over its record so that the walking code below is
// written (and compiled) once for every record.
struct FieldDesc {
  std::string_view key;
  Input input;
  Omit omit;
  bool (*read)(Reader&, void* record);
  void (*write)(std::string& out, const void* record);
  void (*write_value_text)(std::string& out, const void* record);
  Value (*to_value)(const void* record);
  bool (*omitted)(const void* record);  // nullptr: never left out
  void (*reset)(void* record);
  // Query-string value; nullptr when the type has no text form.
  bool (*read_text)(std::string_view text, void* record, std::string& error);
};

struct RecordDesc {
  std::string_view name;
  Shape shape;
  std::span<const FieldDesc> fields;
  // The field indices in ascending byte order of their keys: the key order
  // of the value form.
  std::span<const uint8_t> by_key;
};

namespace detail {

template <auto M>
struct MemberOf;
template <class C, class T, T C::* M>
struct MemberOf<M> {
  using Record = C;
  using Type = T;
};

template <class T>
bool is_empty(const T& v) {
  if constexpr (requires { v.has_value(); }) return !v.has_value();
  else if constexpr (requires { v.empty(); }) return v.empty();
  else return false;
}

template <class R>
concept Described = requires { Describe<R>::fields; };

template <class R>
constexpr Shape shape_of() {
  if constexpr (requires { Describe<R>::shape; }) return Describe<R>::shape;
  else return Shape::Record;
}

template <class R>
struct KeyOrder {
  static constexpr auto indices = [] {
    constexpr auto& fields = Describe<R>::fields;
    std::array<uint8_t, fields.size()> order{};
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint8_t>(i);
    // string_view compares through char_traits<char>, as unsigned bytes: the
    // order std::map gives the value form's keys.
    for (size_t i = 1; i < order.size(); ++i)
      for (size_t j = i; j > 0 && fields[order[j]].key < fields[order[j - 1]].key; --j)
        std::swap(order[j], order[j - 1]);
    return order;
  }();
  static constexpr bool keys_unique = [] {
    for (size_t i = 1; i < indices.size(); ++i)
      if (Describe<R>::fields[indices[i]].key == Describe<R>::fields[indices[i - 1]].key) return false;
    return true;
  }();
  static_assert(keys_unique, "a record names each key once");
};

template <class R>
constexpr RecordDesc desc_of() {
  return RecordDesc{Describe<R>::name, shape_of<R>(), std::span<const FieldDesc>(Describe<R>::fields),
                    std::span<const uint8_t>(KeyOrder<R>::indices)};
}

}  // namespace detail

template <auto M>
constexpr FieldDesc field(std::string_view key, Input input = Input::Required, Omit omit = Omit::Never) {
  using R = typename detail::MemberOf<M>::Record;
  using T = typename detail::MemberOf<M>::Type;
  bool (*omitted)(const void*) = nullptr;
  if (omit != Omit::Never) omitted = [](const void* r) { return detail::is_empty(static_cast<const R*>(r)->*M); };
  bool (*read_text)(std::string_view, void*, std::string&) = nullptr;
  if constexpr (requires { TextCodec<T>::read; }) {
    read_text = [](std::string_view text, void* r, std::string& error) {
      return TextCodec<T>::read(text, static_cast<R*>(r)->*M, error);
    };
  }
  return FieldDesc{
      key,
      input,
      omit,
      [](Reader& reader, void* r) { return Codec<T>::read(reader, static_cast<R*>(r)->*M); },
      [](std::string& out, const void* r) { Codec<T>::write(out, static_cast<const R*>(r)->*M); },
      [](std::string& out, const void* r) { append_value_text(out, static_cast<const R*>(r)->*M); },
      [](const void* r) { return Codec<T>::to_value(static_cast<const R*>(r)->*M); },
      omitted,
      [](void* r) { static_cast<R*>(r)->*M = T{}; },
      read_text,
  };
}

// The walkers behind the record codec (record.cpp).
bool read_record(Reader& r, const RecordDesc& desc, void* record);
void write_record(std::string& out, const RecordDesc& desc, const void* record);
void write_record_value_text(std::string& out, const RecordDesc& desc, const void* record);
Value record_value(const RecordDesc& desc, const void* record);
bool read_enum(Reader& r, std::span<const std::string_view> words, size_t& index);
// "unknown variant `w`, expected one of `a`, `b`, `c`" and its shorter forms.
std::string unknown_variant(std::string_view word, std::span<const std::string_view> words);

// --- codecs of the value types ---

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& v) {
    if (r.peek_ws() == '"') return r.read_string(v);
    return r.invalid_type("a string");
  }
  static void write(std::string& out, const std::string& v) { write_string(out, v); }
  static Value to_value(const std::string& v) { return Value(v); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& v) {
    const int c = r.peek_ws();
    if (c == 't') {
      r.advance();
      v = true;
      return r.read_ident("rue");
    }
    if (c == 'f') {
      r.advance();
      v = false;
      return r.read_ident("alse");
    }
    return r.invalid_type("a boolean");
  }
  static void write(std::string& out, bool v) { write_bool(out, v); }
  static Value to_value(bool v) { return Value(v); }
};

namespace detail {
// Integers of every width: the JSON integer must lie in [lo, hi]; a float is
// refused as a wrong type, an integer outside the range as a wrong value.
bool read_integer(Reader& r, std::string_view expected, int64_t lo, uint64_t hi, int64_t& si, uint64_t& ui);
}  // namespace detail

template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
struct Codec<I> {
  static constexpr std::string_view expected() {
    if constexpr (std::is_same_v<I, int64_t>) return "i64";
    else if constexpr (std::is_same_v<I, int32_t>) return "i32";
    else if constexpr (std::is_same_v<I, uint32_t>) return "u32";
    else if constexpr (std::is_same_v<I, uint64_t>) return "usize";
    else return "an integer";
  }
  static bool read(Reader& r, I& v) {
    int64_t si = 0;
    uint64_t ui = 0;
    constexpr int64_t lo = std::is_signed_v<I> ? static_cast<int64_t>(std::numeric_limits<I>::min()) : 0;
    constexpr uint64_t hi = static_cast<uint64_t>(std::numeric_limits<I>::max());
    if (!detail::read_integer(r, expected(), lo, hi, si, ui)) return false;
    v = std::is_signed_v<I> ? static_cast<I>(si) : static_cast<I>(ui);
    return true;
  }
  static void write(std::string& out, I v) {
    if constexpr (std::is_signed_v<I>) write_int(out, v);
    else write_uint(out, v);
  }
  static Value to_value(I v) { return Value(v); }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& v);
  static void write(std::string& out, double v) { write_float(out, v); }
  static Value to_value(double v) { return Value(v); }
};

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& v) { return r.read_value(v); }
  static void write(std::string& out, const Value& v) { write_value(out, v); }
  static Value to_value(const Value& v) { return v; }
};

template <class T>
struct Codec<std::optional<T>> {
  static bool read(Reader& r, std::optional<T>& v) {
    if (r.peek_ws() == 'n') {
      r.advance();
      v.reset();
      return r.read_ident("ull");
    }
    v.emplace();
    return Codec<T>::read(r, *v);
  }
  static void write(std::string& out, const std::optional<T>& v) {
    if (v) Codec<T>::write(out, *v);
    else write_null(out);
  }
  static void write_value_text(std::string& out, const std::optional<T>& v) {
    if (v) append_value_text(out, *v);
    else write_null(out);
  }
  static Value to_value(const std::optional<T>& v) { return v ? Codec<T>::to_value(*v) : Value(); }
};

// Lists whose elements are at least this large take their room once, for
// at most kMostCountedElements of them (the rest grow as usual), so that a
// short text of empty elements cannot ask for much memory.
inline constexpr size_t kCountedElementSize = 128;
inline constexpr size_t kMostCountedElements = 65536;

template <class T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& v) {
    if (r.peek_ws() != '[') return r.invalid_type("a sequence");
    if (!r.enter()) return false;
    v.clear();
    // Records are large: growing a list of thousands of them by doubling
    // moves each several times and touches twice the memory it ends in.
    if constexpr (sizeof(T) >= kCountedElementSize)
      v.reserve(std::min(r.count_elements(), kMostCountedElements));
    r.advance();
    bool first = true;
    for (;;) {
      bool has = false;
      if (!r.next_element(first, has)) return false;
      if (!has) break;
      v.emplace_back();
      if (!Codec<T>::read(r, v.back())) {
        r.in_index(v.size() - 1);
        return false;
      }
    }
    r.advance();
    r.leave();
    return true;
  }
  static void write(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      Codec<T>::write(out, v[i]);
    }
    out += ']';
  }
  static void write_value_text(std::string& out, const std::vector<T>& v) {
    out += '[';
    for (size_t i = 0; i < v.size(); ++i) {
      if (i) out += ',';
      append_value_text(out, v[i]);
    }
    out += ']';
  }
  static Value to_value(const std::vector<T>& v) {
    Array a;
    a.reserve(v.size());
    for (const auto& e : v) a.push_back(Codec<T>::to_value(e));
    return Value(std::move(a));
  }
};

template <class E>
  requires std::is_enum_v<E> && requires { EnumWords<E>::words; }
struct Codec<E> {
  static bool read(Reader& r, E& v) {
    size_t index = 0;
    if (!read_enum(r, EnumWords<E>::words, index)) return false;
    v = static_cast<E>(index);
    return true;
  }
  static std::string_view word(E v) { return EnumWords<E>::words[static_cast<size_t>(v)]; }
  static void write(std::string& out, E v) { write_string(out, word(v)); }
  static Value to_value(E v) { return Value(word(v)); }
};

template <detail::Described R>
struct Codec<R> {
  static constexpr RecordDesc desc = detail::desc_of<R>();
  static_assert(Describe<R>::fields.size() <= 64, "a record holds at most 64 fields");
  static bool read(Reader& r, R& v) { return read_record(r, desc, &v); }
  static void write(std::string& out, const R& v) { write_record(out, desc, &v); }
  static void write_value_text(std::string& out, const R& v) { write_record_value_text(out, desc, &v); }
  static Value to_value(const R& v) { return record_value(desc, &v); }
};

// --- entry points ---

template <class T>
std::expected<T, ReadError> decode(std::string_view text) {
  Reader r(text);
  T value{};
  if (!Codec<T>::read(r, value)) return std::unexpected(r.take_error());
  if (r.peek_ws() >= 0) {
    r.syntax_error("trailing characters");
    return std::unexpected(r.take_error());
  }
  return value;
}

template <class T>
void append_text(std::string& out, const T& value) {
  Codec<T>::write(out, value);
}

template <class T>
std::string encode_text(const T& value) {
  std::string out;
  Codec<T>::write(out, value);
  return out;
}

template <class T>
Value to_value(const T& value) {
  return Codec<T>::to_value(value);
}

// Scalars, enums and free values spell their value form as their text form;
// only records (whose keys sort) and the containers around them differ.
template <class T>
void append_value_text(std::string& out, const T& value) {
  if constexpr (requires { Codec<T>::write_value_text(out, value); })
    Codec<T>::write_value_text(out, value);
  else
    Codec<T>::write(out, value);
}

template <class T>
std::string value_text(const T& value) {
  std::string out;
  append_value_text(out, value);
  return out;
}

}  // namespace tamrisk::json
