// json::Value: a generic JSON value, as built by handlers for answers of their
// own and as read for free JSON inside a record.
//
// Objects keep their keys in ascending byte order (so an answer's keys come
// out sorted whatever order they were added in), and setting a key that is
// already there replaces its value. Integers stay integers: every integer
// that fits a signed 64-bit value is held as Int, larger positive ones as
// Uint; every other number is a Float. Values are plain copyable data with no
// thread affinity.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tamrisk::json {

class Value;
using Array = std::vector<Value>;
// std::string compares through char_traits<char>, which orders bytes as
// unsigned: exactly the ascending byte order the wire needs.
using Object = std::map<std::string, Value, std::less<>>;

class Value {
 public:
  enum class Type { Null, Bool, Int, Uint, Float, String, Array, Object };

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>)
  Value(I i) {
    if constexpr (std::is_signed_v<I>) {
      v_ = static_cast<int64_t>(i);
    } else if (static_cast<uint64_t>(i) <= static_cast<uint64_t>(INT64_MAX)) {
      v_ = static_cast<int64_t>(i);
    } else {
      v_ = static_cast<uint64_t>(i);
    }
  }
  Value(double d) : v_(d) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}
  template <class T>
  Value(const std::optional<T>& o) {
    if (o) *this = Value(*o);
  }

  static Value array() { return Value(Array{}); }
  static Value object() { return Value(Object{}); }

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_int() const { return type() == Type::Int; }
  bool is_uint() const { return type() == Type::Uint; }
  bool is_float() const { return type() == Type::Float; }
  bool is_number() const { return is_int() || is_uint() || is_float(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Typed access; the caller checks the type first (a wrong type throws
  // std::bad_variant_access, a programming error).
  bool as_bool() const { return std::get<bool>(v_); }
  int64_t as_int() const { return std::get<int64_t>(v_); }
  uint64_t as_uint() const { return std::get<uint64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // The number as a double, whatever its kind; nullopt when not a number.
  std::optional<double> number() const;
  // The integer when it fits int64_t; nullopt otherwise.
  std::optional<int64_t> integer() const;

  // Object building: a null value becomes an empty object first. Returns the
  // value stored under key (inserted as null when missing).
  Value& operator[](std::string_view key);
  // Sets key to value, replacing an earlier one; returns *this for chaining.
  Value& set(std::string_view key, Value value);
  // Object look-up: nullptr when this is no object or has no such key.
  const Value* find(std::string_view key) const;

  // Array building: a null value becomes an empty array first.
  Value& push(Value value);

  bool operator==(const Value&) const = default;

 private:
  std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Array, Object> v_;
};

}  // namespace tamrisk::json
