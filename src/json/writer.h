// JSON output: the one place that spells numbers and strings on the wire.
//
// Everything appends to a caller-owned std::string and writes no white
// space. Strings escape exactly the double quote, the backslash and the
// characters below U+0020 (b, t, n, f, r as short escapes, the rest as
// \u00xx in lower-case hex); everything else, the slash and non-ASCII text
// included, goes out unchanged. Floats are the shortest text that reads back
// to the same double, whole values with ".0", very large or small ones in
// exponent form ("1e20", "1.5e-7"); NaN and the infinities are written as
// null. None of these can fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "json/value.h"

namespace tamrisk::json {

void write_string(std::string& out, std::string_view text);
void write_int(std::string& out, int64_t value);
void write_uint(std::string& out, uint64_t value);
void write_float(std::string& out, double value);
inline void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }
inline void write_null(std::string& out) { out += "null"; }

// The float's text as write_float spells a finite value; used for the
// "floating point `...`" part of refusal messages too.
std::string float_text(double value);

// Writes a generic value; objects come out in their (sorted) key order. Walks
// the value with an explicit stack, so deep values cannot exhaust the call
// stack.
void write_value(std::string& out, const Value& value);
std::string to_text(const Value& value);

}  // namespace tamrisk::json
