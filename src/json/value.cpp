/*
 * Numeric views, building and look-up for Value; building turns a null into the container it
 * needs, and any other wrong type throws std::bad_variant_access.
 */
#include "json/value.h"

namespace tamrisk::json {

std::optional<double> Value::number() const {
  switch (type()) {
    // Beyond 2^53 the double may be rounded: 9007199254740993 comes back as 9007199254740992.
    case Type::Int: return static_cast<double>(as_int());
    case Type::Uint: return static_cast<double>(as_uint());
    case Type::Float: return as_float();
    default: return std::nullopt;
  }
}

std::optional<int64_t> Value::integer() const {
  if (is_int()) return as_int();
  return std::nullopt;
}

Value& Value::operator[](std::string_view key) {
  if (is_null()) v_ = Object{};
  Object& o = as_object();
  auto it = o.find(key);
  // Map nodes stay put, so the returned reference survives later insertions of other keys.
  if (it == o.end()) it = o.emplace(std::string(key), Value{}).first;
  return it->second;
}

Value& Value::set(std::string_view key, Value value) {
  (*this)[key] = std::move(value);
  return *this;
}

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& o = as_object();
  auto it = o.find(key);
  return it == o.end() ? nullptr : &it->second;
}

Value& Value::push(Value value) {
  if (is_null()) v_ = Array{};
  as_array().push_back(std::move(value));
  return *this;
}

}  // namespace tamrisk::json
