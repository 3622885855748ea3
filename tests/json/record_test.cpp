// The record rules every API record follows, shown on small probe records.
#include <gtest/gtest.h>

#include "json/record.h"

namespace probe {

// Checks how JSON text is read into described records and written back, using small probe types. A
// Describe specialisation lists each record's fields with their JSON keys, what their absence
// means on reading and when writing leaves them out; EnumWords does the same for the words of an
// enum. The reading tests go through refusal() and refusal_kind(), which turn a decode result into
// something a table can compare. The writing tests set the text form, in declaration order,
// against the value form, with sorted keys, and read both back.
enum class Color { Red, Green, Blue };
// Stands in the order of the enumerators, which ties each word to its value: "green" reads as
// Color::Green. Reordering one list alone would change what the words mean.
inline constexpr std::array<std::string_view, 3> kColorWords{"red", "green", "blue"};

struct Inner {
  std::string name;
  int64_t n = 0;
  bool operator==(const Inner&) const = default;
};

// Gathers the shapes of field that are read and written differently: required, optional, list,
// number, enum, nested record and free JSON. The defaulted == lets the tests compare whole
// records.
struct Probe {
  std::string id;
  std::optional<std::string> label;
  std::vector<std::string> tags;
  int64_t count = 0;
  double ratio = 0;
  std::optional<Color> color;
  std::vector<Inner> inner;
  // Holds any JSON as a tree, so its object keys come out sorted even where the record's own
  // fields keep their order.
  std::optional<tamrisk::json::Value> extra;
  bool operator==(const Probe&) const = default;
};

// A single required field, used for the bounds of u32 and for the singular wording "with 1
// element".
struct One {
  uint32_t small = 0;
  bool operator==(const One&) const = default;
};

}  // namespace probe

namespace tamrisk::json {

template <>
struct EnumWords<probe::Color> {
  static constexpr std::span<const std::string_view> words{probe::kColorWords};
};

template <>
struct Describe<probe::Inner> {
  // Appears in refusals, as in "expected struct Inner".
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::to_array({
      field<&probe::Inner::name>("name"),
      field<&probe::Inner::n>("n", Input::Defaulted),
  });
};

template <>
struct Describe<probe::Probe> {
  using T = probe::Probe;
  static constexpr std::string_view name = "Probe";
  // The order here is the order of the array form and of encode_text. Only `id` must be present in
  // an object. `label` is Optional, not Defaulted, and the array form shows the difference: ["a"]
  // is refused with "invalid length 1", while ["a", null] reads, because everything after `label`
  // is Defaulted. The Omit rules concern writing alone.
  static constexpr auto fields = std::to_array({
      field<&T::id>("id"),
      field<&T::label>("label", Input::Optional, Omit::WhenNone),
      field<&T::tags>("tags", Input::Defaulted, Omit::WhenEmpty),
      field<&T::count>("count", Input::Defaulted),
      field<&T::ratio>("ratio", Input::Defaulted),
      field<&T::color>("color", Input::Defaulted),
      field<&T::inner>("inner", Input::Defaulted),
      field<&T::extra>("extra", Input::Defaulted, Omit::WhenNone),
  });
};

template <>
struct Describe<probe::One> {
  static constexpr std::string_view name = "One";
  static constexpr auto fields = std::to_array({field<&probe::One::small>("small")});
};

namespace {

using probe::Probe;

// The refusal without its position: "path: message".
template <class T>
std::string refusal(std::string_view text) {
  // Success gets a text of its own, so one table column can hold accepted and refused inputs
  // alike.
  auto r = decode<T>(text);
  if (r) return "<decoded>";
  const ReadError& e = r.error();
  // The path is empty when the refusal concerns the outermost value itself, as with a missing
  // `id`.
  return e.path.empty() ? e.message : e.path + ": " + e.message;
}

template <class T>
ReadError::Kind refusal_kind(std::string_view text) {
  auto r = decode<T>(text);
  EXPECT_FALSE(r) << text;
  // Syntax is returned on success merely to have a value; the EXPECT above has failed the test by
  // then.
  return r ? ReadError::Kind::Syntax : r.error().kind;
}

TEST(RecordRead, UnknownKeysAreReadAndDroppedWhateverTheirValues) {
  // The second "x" is no duplicate, since only described fields are tracked, and 1e999999 passes
  // although no double can hold it.
  auto p = decode<Probe>(R"({"x": [1, {"y": null}], "id": "a", "x": "again", "z": 1e999999})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->id, "a");
  // ... but they must still be well-formed JSON.
  EXPECT_EQ(refusal<Probe>(R"({"id": "a", "x": [1, nul]})"), "x[1]: expected ident");
  EXPECT_EQ(refusal_kind<Probe>(R"({"id": "a", "x": [1,]})"), ReadError::Kind::Syntax);
}

// In this table, Data marks well-formed JSON that does not fit the record, and Syntax marks text
// that is not JSON. A null counts as a first sighting of `label`, so a second `label` is still a
// duplicate.
TEST(RecordRead, RefusalsOfTheObjectForm) {
  struct Case {
    const char* in;
    const char* refusal;
    ReadError::Kind kind;
  } cases[] = {
      {R"({"id": "a", "id": "b"})", "duplicate field `id`", ReadError::Kind::Data},
      {R"({"id": "a", "label": null, "label": "b"})", "duplicate field `label`", ReadError::Kind::Data},
      {R"({"label": "x"})", "missing field `id`", ReadError::Kind::Data},
      {R"({"id": "a", "tags": null})", "tags: invalid type: null, expected a sequence", ReadError::Kind::Data},
      {R"({"id": "a", "tags": ["x", 5]})", "tags[1]: invalid type: integer `5`, expected a string",
       ReadError::Kind::Data},
      {R"({"id": 5})", "id: invalid type: integer `5`, expected a string", ReadError::Kind::Data},
      {R"({"id": "a", "count": 2.0})", "count: invalid type: floating point `2.0`, expected i64",
       ReadError::Kind::Data},
      {R"({"id": "a", "count": 9223372036854775808})",
       "count: invalid value: integer `9223372036854775808`, expected i64", ReadError::Kind::Data},
      {R"({"id": "a", "count": "1"})", "count: invalid type: string \"1\", expected i64", ReadError::Kind::Data},
      {R"({"id": "a", "ratio": true})", "ratio: invalid type: boolean `true`, expected f64", ReadError::Kind::Data},
      {R"({"id": "a", "inner": [{"n": 1}]})", "inner[0]: missing field `name`", ReadError::Kind::Data},
      {R"({"id": "a", "inner": [{"name": "q", "n": 1.5}]})",
       "inner[0].n: invalid type: floating point `1.5`, expected i64", ReadError::Kind::Data},
      {R"({"id": "a", "inner": {}})", "inner: invalid type: map, expected a sequence", ReadError::Kind::Data},
      {R"({"id": "a", "inner": ["q"]})", "inner[0]: invalid type: string \"q\", expected struct Inner",
       ReadError::Kind::Data},
      {R"({"id": "a",})", "trailing comma", ReadError::Kind::Syntax},
      {R"({"id": "a" "count": 1})", "expected `,` or `}`", ReadError::Kind::Syntax},
      {R"({"id" "a"})", "expected `:`", ReadError::Kind::Syntax},
      {R"({"id": "a", "inner": [{"name": "q",}]})", "inner[0]: trailing comma", ReadError::Kind::Syntax},
      {R"({"id": "a\u00"})", "id: unexpected end of hex escape", ReadError::Kind::Syntax},
      {R"({"id": "a"} x)", "trailing characters", ReadError::Kind::Syntax},
      {R"("id")", "invalid type: string \"id\", expected struct Probe", ReadError::Kind::Data},
      {R"(null)", "invalid type: null, expected struct Probe", ReadError::Kind::Data},
      {"", "EOF while parsing a value", ReadError::Kind::Syntax},
      {"   ", "EOF while parsing a value", ReadError::Kind::Syntax},
      {R"({"id": "a")", "EOF while parsing an object", ReadError::Kind::Syntax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal<Probe>(c.in), c.refusal) << c.in;
    EXPECT_EQ(refusal_kind<Probe>(c.in), c.kind) << c.in;
  }
}

TEST(RecordRead, NestingCountsTheRecordItselfAndStopsAt128) {
  // Puts `levels` arrays inside the record's object, for a total depth of levels + 1.
  auto nested = [](int levels) {
    return R"({"id": "a", "x": )" + std::string(levels, '[') + std::string(levels, ']') + "}";
  };
  // The path names the element being read when the limit struck: x[0][0]...
  std::string innermost = "x";
  // With the record as level 1, 127 arrays reach level 128 and are still accepted. The 128th array
  // is the first element of the 127th, so the path has 127 indexes when it is refused.
  for (int i = 0; i < 127; ++i) innermost += "[0]";
  innermost += ": recursion limit exceeded";
  EXPECT_EQ(refusal<Probe>(nested(127)), "<decoded>");
  EXPECT_EQ(refusal<Probe>(nested(128)), innermost);
  EXPECT_EQ(refusal_kind<Probe>(nested(128)), ReadError::Kind::Syntax);
  // The refusal is the same as for 128 arrays: reading stops at the limit and never reaches the
  // end of the text, where the closing brackets are missing.
  EXPECT_EQ(refusal<Probe>(R"({"id": "a", "x": )" + std::string(1000000, '[')), innermost);
  // The second brace stands where a key must come, so this fails at once, far from the limit.
  EXPECT_EQ(refusal<Probe>(R"({"id": "a", "extra": )" + std::string(1000000, '{')),
            "extra: key must be a string");
  // The limit holds equally for a value that is kept as a tree and for one that is dropped.
  innermost.replace(0, 1, "extra");
  EXPECT_EQ(refusal<Probe>(R"({"id": "a", "extra": )" + std::string(200, '[')), innermost);
}

TEST(RecordRead, OptionalNullAndAbsentReadTheSame) {
  auto a = decode<Probe>(R"({"id": "a", "label": null, "color": null})");
  auto b = decode<Probe>(R"({"id": "a"})");
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  EXPECT_FALSE(a->label);
}

TEST(RecordRead, ArrayFormTakesTheFieldsInOrder) {
  auto obj = decode<Probe>(R"({"id":"a","label":"L","tags":["t"],"count":3,"ratio":1,"color":"blue",
                              "inner":[["n", 2]],"extra":{"b":1,"a":2}})");
  // The array form also works for nested records: ["n", 2] fills `name` and `n` of an Inner. The
  // keys of `extra` may come in any order, because the tree does not keep it.
  auto arr = decode<Probe>(R"(["a", "L", ["t"], 3, 1, "blue", [["n", 2]], {"b":1,"a":2}])");
  ASSERT_TRUE(obj) << obj.error().text();
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(*obj, *arr);
  EXPECT_EQ(arr->inner[0], (probe::Inner{"n", 2}));
  // A short array whose missing tail is all defaulted reads with defaults.
  auto short_arr = decode<Probe>(R"(["a", null])");
  ASSERT_TRUE(short_arr);
  EXPECT_TRUE(short_arr->tags.empty());
  // Missing a field that has no default: invalid length with its position.
  EXPECT_EQ(refusal<Probe>(R"(["a"])"), "invalid length 1, expected struct Probe with 8 elements");
  EXPECT_EQ(refusal<Probe>(R"([])"), "invalid length 0, expected struct Probe with 8 elements");
  EXPECT_EQ(refusal<probe::One>(R"([])"), "invalid length 0, expected struct One with 1 element");
  // One element too many is a syntax refusal.
  EXPECT_EQ(refusal<probe::One>(R"([1, 2])"), "trailing characters");
  EXPECT_EQ(refusal_kind<probe::One>(R"([1, 2])"), ReadError::Kind::Syntax);
  EXPECT_EQ(refusal<probe::One>(R"([1,])"), "trailing comma");
  EXPECT_EQ(refusal<probe::One>(R"([1)"), "EOF while parsing a list");
  // In the array form the path gives the position, not the field name.
  EXPECT_EQ(refusal<Probe>(R"(["a", 5])"), "[1]: invalid type: integer `5`, expected a string");
}

// A whole value is not enough: 1e2 is refused as floating point because of how it is written. -1
// and 4294967296 are integers outside 0 to 4294967295, so they are an invalid value, not an
// invalid type.
TEST(RecordRead, IntegerWidths) {
  struct Case {
    const char* in;
    const char* refusal;
  } cases[] = {
      {R"({"small": 0})", "<decoded>"},
      {R"({"small": 4294967295})", "<decoded>"},
      {R"({"small": 4294967296})", "small: invalid value: integer `4294967296`, expected u32"},
      {R"({"small": -1})", "small: invalid value: integer `-1`, expected u32"},
      {R"({"small": 1e2})", "small: invalid type: floating point `100.0`, expected u32"},
      {R"({"small": null})", "small: invalid type: null, expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<probe::One>(c.in), c.refusal) << c.in;
  // The lowest int64 has no positive counterpart in 64 signed bits, so its digits cannot simply be
  // read as an int64 and negated.
  auto lo = decode<Probe>(R"({"id":"a","count":-9223372036854775808})");
  auto hi = decode<Probe>(R"({"id":"a","count":9223372036854775807})");
  ASSERT_TRUE(lo && hi);
  EXPECT_EQ(lo->count, INT64_MIN);
  EXPECT_EQ(hi->count, INT64_MAX);
}

// Besides a plain word, an enum takes an object whose one key is the word and whose value is null.
// An empty object, a second key, a number, a boolean or an array is refused as Syntax, even though
// the text is well-formed JSON.
TEST(RecordRead, EnumWordsAndTheirRefusals) {
  struct Case {
    const char* in;
    const char* refusal;
    ReadError::Kind kind;
  } cases[] = {
      {R"({"id":"a","color":"Blue"})", "color: unknown variant `Blue`, expected one of `red`, `green`, `blue`",
       ReadError::Kind::Data},
      {R"({"id":"a","color":""})", "color: unknown variant ``, expected one of `red`, `green`, `blue`",
       ReadError::Kind::Data},
      {R"({"id":"a","color":{"blue":1}})", "color: invalid type: integer `1`, expected unit", ReadError::Kind::Data},
      {R"({"id":"a","color":{}})", "color: expected value", ReadError::Kind::Syntax},
      {R"({"id":"a","color":{"blue":null,"red":null}})", "color: expected value", ReadError::Kind::Syntax},
      {R"({"id":"a","color":{1:null}})", "color: key must be a string", ReadError::Kind::Syntax},
      {R"({"id":"a","color":{"blue" null}})", "color: expected `:`", ReadError::Kind::Syntax},
      {R"({"id":"a","color":2})", "color: expected value", ReadError::Kind::Syntax},
      {R"({"id":"a","color":true})", "color: expected value", ReadError::Kind::Syntax},
      {R"({"id":"a","color":["red"]})", "color: expected value", ReadError::Kind::Syntax},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(refusal<Probe>(c.in), c.refusal) << c.in;
    EXPECT_EQ(refusal_kind<Probe>(c.in), c.kind) << c.in;
  }
  auto p = decode<Probe>(R"({"id":"a","color":{"green": null}})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->color, probe::Color::Green);
}

TEST(RecordRead, PositionIsWhereReadingStopped) {
  auto r = decode<Probe>("{\n  \"id\": \"a\",\n  \"count\": 1.5\n}");
  ASSERT_FALSE(r);
  // Column 14 is the last character of 1.5: two spaces, seven characters of "count" with its
  // quotes, the colon, a space, then three characters.
  EXPECT_EQ(r.error().text(), "count: invalid type: floating point `1.5`, expected i64 at line 3 column 14");
  r = decode<Probe>("{}");
  // A missing field shows only when the object ends, so the position is that of the closing brace.
  EXPECT_EQ(r.error().text(), "missing field `id` at line 1 column 2");
}

TEST(RecordRead, ListsCountTheirElementsOverStringsAndNesting) {
  // Only commas at the list's own level separate elements; those inside nested values or strings
  // do not count, and an escaped quote does not end its string. Counting stops at the matching
  // bracket, so "[[1,2],[3]] ,4]" has 2 elements.
  const std::pair<std::string_view, size_t> cases[] = {
      {"[]", 0},
      {"[ \n\t]", 0},
      {"[1]", 1},
      {"[ {} , [] ,\"\"]", 3},
      {R"([{"a":[1,2,{"b":[3,4]}]},{"c":"]},{"}])", 2},
      {R"(["\"],[", "\\", "x\\\"y,"])", 3},
      {"[[1,2],[3]] ,4]", 2},
      {"[1,2", 2},  // cut short: what was there
  };
  for (const auto& [text, count] : cases) EXPECT_EQ(Reader(text).count_elements(), count) << text;
  // The room is only taken: a list cut short or refused still reads as before.
  EXPECT_EQ(refusal<std::vector<Probe>>(R"([{"id":"a"},{"id":1}])"),
            "[1].id: invalid type: integer `1`, expected a string");
  // The first id contains "],[", which must not be taken for the end of the list.
  auto probes = decode<std::vector<Probe>>(R"([{"id":"],["},{"id":"b","inner":[{"name":"x"}]}])");
  ASSERT_TRUE(probes);
  ASSERT_EQ(probes->size(), 2u);
  EXPECT_EQ(probes->at(0).id, "],[");
  EXPECT_EQ(probes->at(1).inner.size(), 1u);
}

TEST(RecordWrite, TextFormKeepsDeclarationOrderAndValueFormSorts) {
  Probe p;
  p.id = "line\n\"q\"\x1f";
  p.count = -4;
  // Written as 3.0, which keeps the number a floating point one in the text.
  p.ratio = 3;
  p.color = probe::Color::Red;
  p.inner = {{"x", 1}};
  // `label`, `tags` and `extra` are left out here because they hold nothing.
  EXPECT_EQ(encode_text(p),
            R"({"id":"line\n\"q\"\u001f","count":-4,"ratio":3.0,"color":"red","inner":[{"name":"x","n":1}]})");
  EXPECT_EQ(to_text(to_value(p)),
            R"({"color":"red","count":-4,"id":"line\n\"q\"\u001f","inner":[{"n":1,"name":"x"}],"ratio":3.0})");
  p.label = "L";
  p.tags = {"t"};
  p.extra = parse(R"({"z":1,"a":[2.0]})").value();
  // The fields keep their declared order, while "a" comes before "z" inside `extra`, although it
  // was parsed the other way round.
  EXPECT_EQ(encode_text(p),
            R"({"id":"line\n\"q\"\u001f","label":"L","tags":["t"],"count":-4,"ratio":3.0,"color":"red",)"
            R"("inner":[{"name":"x","n":1}],"extra":{"a":[2.0],"z":1}})");
}

// value_text has to match the text of the value form byte for byte, for single records and for
// lists. One probe keeps its defaults and the other sets each field, so both the omitted and the
// written cases are covered.
TEST(RecordWrite, ValueTextIsTheValueFormsTextWithoutTheTree) {
  Probe bare;
  Probe full;
  // The space after \x01 also ends the hex escape, which would otherwise take in further hex
  // digits.
  full.id = "\x01 \"q\" 北京";
  full.label = "";
  full.tags = {"b", "a"};
  full.count = INT64_MIN;
  full.ratio = 1e-7;
  full.color = probe::Color::Green;
  full.inner = {{"x", -1}, {"", 0}};
  // 18446744073709551615 is the largest unsigned 64-bit integer, beyond int64, and must keep all
  // its digits both ways.
  full.extra = parse(R"({"z":[{"b":1,"a":null}],"a":18446744073709551615})").value();
  for (const Probe& p : {bare, full}) {
    EXPECT_EQ(value_text(p), to_text(to_value(p)));
    EXPECT_EQ(value_text(std::vector<Probe>{p, p}), to_text(to_value(std::vector<Probe>{p, p})));
  }
  EXPECT_EQ(value_text(probe::One{4294967295u}), R"({"small":4294967295})");
}

TEST(RecordWrite, WrittenRecordsReadBackEqual) {
  Probe p;
  p.id = "北京 \\ \"";
  // An empty label is not an absent one: it must be written and come back as "", since WhenNone
  // omits only a missing value.
  p.label = "";
  p.tags = {"a", "b"};
  p.count = INT64_MIN;
  // 0.1 has no exact double, so the text must carry enough digits to lead back to the same one.
  p.ratio = 0.1;
  p.color = probe::Color::Blue;
  p.extra = Value(Array{Value(1), Value("x")});
  auto text = decode<Probe>(encode_text(p));
  // The sorted keys differ from the declared order, which does not matter to the object form:
  // fields are found by key.
  auto value = decode<Probe>(to_text(to_value(p)));
  ASSERT_TRUE(text && value);
  EXPECT_EQ(*text, p);
  EXPECT_EQ(*value, p);
}

}  // namespace
}  // namespace tamrisk::json
