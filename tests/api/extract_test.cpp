// The framework refusals handed to the server as values.
#include <gtest/gtest.h>

#include "api/extract.h"
#include "api/query_records.h"
#include "api/task_bodies.h"

namespace tamrisk {
namespace {

using extract::Rejection;

// Checks the step between an HTTP request and a typed value: whether the content type counts as
// JSON, and which status and text a bad body, query or buffer gives. The type match ignores letter
// case and parameters and accepts an `application/` type with a `+json` suffix, if a name stands
// before the suffix. Refusals come back as Rejection values that can be compared whole.
TEST(Extract, ContentTypes) {
  struct Case {
    // nullopt is a request without the header, the empty string a header without content; neither
    // counts as JSON.
    std::optional<std::string_view> type;
    bool json;
  } cases[] = {
      {"application/json", true},
      {"application/json; charset=utf-8", true},
      {"Application/JSON", true},
      {"application/merge-patch+json", true},
      {"application/+json", false},
      {"text/json", false},
      {"text/plain", false},
      {"application/jsonx", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(extract::is_json_content_type(c.type), c.json) << c.type.value_or("<none>");
}

// The content type is judged first: `{}` with text/plain gives 415 whatever the body holds. Text
// that does not parse gives 400, and well-formed JSON of the wrong shape 422. Visibility splits
// the two: the number 2 gives 400, the unknown word "secret" 422.
TEST(Extract, BodyRefusalsByKind) {
  struct Case {
    std::optional<std::string_view> type;
    std::string_view body;
    // Columns count from 1 and point at the last character read: the 5 in `{"title": 5}` is column
    // 11, and the closing quote of "secret" column 23.
    Rejection rejection;
  } cases[] = {
      {"text/plain", "{}", {415, "Expected request with `Content-Type: application/json`"}},
      {std::nullopt, "{}", {415, "Expected request with `Content-Type: application/json`"}},
      {"application/json", "", {400, "Failed to parse the request body as JSON: EOF while parsing a value at line 1 column 0"}},
      {"application/json", R"({"title": 5})",
       {422,
        "Failed to deserialize the JSON body into the target type: title: invalid type: integer `5`, expected a "
        "string at line 1 column 11"}},
      {"application/json", R"({"visibility": 2})",
       {400, "Failed to parse the request body as JSON: visibility: expected value at line 1 column 16"}},
      {"application/json", R"({"visibility": "secret"})",
       {422,
        "Failed to deserialize the JSON body into the target type: visibility: unknown variant `secret`, expected "
        "one of `private`, `shared`, `public` at line 1 column 23"}},
      {"application/json", R"({"origin": null, "title": "x",})",
       {400, "Failed to parse the request body as JSON: trailing comma at line 1 column 31"}},
  };
  for (const auto& c : cases) {
    auto r = extract::json_body<api::NewTask>(c.type, c.body);
    // ASSERT, because reading error() needs a refusal to be there.
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error(), c.rejection) << c.body;
  }
  auto ok = extract::json_body<api::NewTask>("application/json", R"({"title": "开会"})");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->title, "开会");
}

TEST(Extract, QueryAndBufferRefusals) {
  // A key with an empty value is not taken as an absent one: the empty text is parsed as an
  // integer and refused.
  auto q = extract::query<api::TaskRangeQuery>("limit=");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error(), (Rejection{400, "Failed to deserialize query string: limit: cannot parse integer from empty string"}));
  EXPECT_EQ(extract::body_too_large(), (Rejection{413, "Failed to buffer the request body: length limit exceeded"}));
  EXPECT_EQ(extract::body_unreadable("connection reset").body, "Failed to buffer the request body: connection reset");
}

}  // namespace
}  // namespace tamrisk
