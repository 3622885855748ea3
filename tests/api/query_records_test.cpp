// Query records: the decoding of each route's query string.
#include <gtest/gtest.h>

#include "api/query_records.h"

namespace tamrisk {
namespace {

using namespace api;

// Decodes query strings into the routes' query records and checks either the refusal text or the
// resulting fields. query_refusal reduces a decode to one string, so the first test can hold
// accepted and refused queries in one table. The second test decodes again and looks at the values
// themselves. Both go through json::decode_query, except for the last check, which reads a query
// as a plain map.
template <class T>
std::string query_refusal(std::string_view q) {
  auto r = json::decode_query<T>(q);
  return r ? "<decoded>" : r.error();
}

// A bare plus sign in a query means a space, so `limit=+20` reaches the integer parser as " 20"
// and is refused, while `%2B20` arrives as "+20" and parses. An empty value is not an absent one:
// `limit=` is refused, yet an empty query decodes.
TEST(QueryRecords, RefusalsOfEachRoute) {
  struct Case {
    std::string got, expected;
  } cases[] = {
      {query_refusal<TaskRangeQuery>("from=1&to=2&from=3"), "duplicate field `from`"},
      {query_refusal<TaskRangeQuery>("limit="), "limit: cannot parse integer from empty string"},
      {query_refusal<TaskRangeQuery>("limit=1.5"), "limit: invalid digit found in string"},
      {query_refusal<TaskRangeQuery>("limit=+20"), "limit: invalid digit found in string"},
      {query_refusal<TaskRangeQuery>("limit=%2B20"), "<decoded>"},
      {query_refusal<TaskRangeQuery>(""), "<decoded>"},
      {query_refusal<NowQuery>("tz=99999999999"), "tz: number too large to fit in target type"},
      {query_refusal<NowQuery>("tz=-300&now=5"), "<decoded>"},
      {query_refusal<CityQuery>(""), "missing field `name`"},
      {query_refusal<CityQuery>("name="), "<decoded>"},
      {query_refusal<CityQuery>("name=%E5%8C%97%E4%BA%AC&name=x"), "duplicate field `name`"},
      {query_refusal<WeatherQuery>("lng=abc"), "lng: invalid float literal"},
      {query_refusal<WeatherQuery>("lng="), "lng: cannot parse float from empty string"},
      {query_refusal<UploadQuery>("note=x"), "missing field `name`"},
      {query_refusal<AvailabilityQuery>("from=1"), "missing field `to`"},
      {query_refusal<AvailabilityQuery>("to=1"), "missing field `from`"},
      {query_refusal<AvailabilityQuery>("from=5.0&to=9"), "from: invalid digit found in string"},
      {query_refusal<AvailabilityQuery>("from=+5&to=9"), "from: invalid digit found in string"},
      {query_refusal<AvailabilityQuery>("from=&to=9"), "from: cannot parse integer from empty string"},
      {query_refusal<AvailabilityQuery>("from=1&from=1&to=9"), "duplicate field `from`"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(QueryRecords, ValuesAsTheRoutesReceiveThem) {
  // The unknown key x may even repeat without a refusal; only a repeated known field is refused.
  auto range = json::decode_query<TaskRangeQuery>("limit=%2B20&x=1&x=2").value();
  EXPECT_EQ(range.limit, 20);
  EXPECT_FALSE(range.from);
  auto now = json::decode_query<NowQuery>("tz=-300").value();
  EXPECT_EQ(now.tz, -300);
  EXPECT_FALSE(now.now);
  EXPECT_EQ(json::decode_query<SearchQuery>("q=a+b").value().q, "a b");
  // Keys are matched by case, so Q is just another unknown key and q stays unset.
  EXPECT_FALSE(json::decode_query<SearchQuery>("Q=x").value().q);
  EXPECT_EQ(json::decode_query<SearchQuery>("q=").value().q, "");
  EXPECT_EQ(json::decode_query<CityQuery>("name=+").value().name, " ");
  auto weather = json::decode_query<WeatherQuery>("lng=120.1").value();
  EXPECT_EQ(weather.lng, 120.1);
  EXPECT_FALSE(weather.lat);
  auto upload = json::decode_query<UploadQuery>("name=a.txt").value();
  EXPECT_EQ(upload.name, "a.txt");
  // An absent note reads as empty text, whereas an absent name is refused.
  EXPECT_EQ(upload.note, "");
  auto avail = json::decode_query<AvailabilityQuery>("from=%2B5&to=2&minMinutes=9").value();
  EXPECT_EQ(avail.from, 5);
  // The decoder does not compare the two ends: 5 to 2 passes, so the order is left to whoever uses
  // the record.
  EXPECT_EQ(avail.to, 2);
  EXPECT_FALSE(avail.members);
  EXPECT_FALSE(avail.min_minutes);
  EXPECT_EQ(json::decode_query<AvailabilityQuery>("members=&from=1&to=2").value().members, "");
  // form_map neither types nor refuses anything here: of the two kinds the later one wins.
  auto m = json::form_map("since=abc&kind=task&kind=join");
  EXPECT_EQ(m["kind"], "join");
}

}  // namespace
}  // namespace tamrisk
