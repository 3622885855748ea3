/*
 * Covers the two JSON forms of a plan. The stored form is written compactly and read back strictly
 * on types, and the view form adds to each item the existing tasks it conflicts with and the other
 * items it overlaps. Both comparisons use half-open times, so spans that merely touch do not meet.
 */
#include <gtest/gtest.h>

#include "store/plan.h"
#include "store/plan_review.h"

namespace tamrisk::plan {
namespace {

TEST(PlanJson, WritesCompactItemsInKeyOrder) {
  EXPECT_EQ(items_to_json({}), "[]");
  EXPECT_EQ(ids_to_json({}), "[]");
  std::vector<PlanItem> items{{"写\"周报\"\\", -5, 7, "a\nb\x01", {"m1", "m2"}}, {"b", 1, 2, "", {}}};
  EXPECT_EQ(items_to_json(items),
            "[{\"title\":\"写\\\"周报\\\"\\\\\",\"startAt\":-5,\"endAt\":7,\"note\":\"a\\nb\\u0001\","
            "\"participants\":[\"m1\",\"m2\"]},"
            "{\"title\":\"b\",\"startAt\":1,\"endAt\":2,\"note\":\"\",\"participants\":[]}]");
  EXPECT_EQ(read_item_json(items_to_json(items)), items);
  EXPECT_EQ(ids_to_json({"a", "b"}), "[\"a\",\"b\"]");
}

TEST(PlanJson, ReadsLenientlyWhereItemsAllowIt) {
  // Keys may come in any order, unknown ones are skipped with all they hold, and a missing note or
  // participants list reads as empty.
  auto items = read_item_json(
      " [ {\"endAt\": 2, \"extra\": {\"deep\": [1, null]}, \"startAt\": 1, \"title\": \"t\"} ]\n");
  ASSERT_TRUE(items);
  ASSERT_EQ(items->size(), 1u);
  EXPECT_EQ((*items)[0], (PlanItem{"t", 1, 2, "", {}}));
}

TEST(PlanJson, UnreadableItemTexts) {
  // A missing note is fine but a null one is not, and 1.0 is refused although it is a whole
  // number. 9223372036854775808 is one more than an int64_t can hold.
  const char* cases[] = {
      "",
      "{}",
      "[] x",
      "[{\"title\":\"t\",\"startAt\":1}]",                              // no endAt
      "[{\"title\":\"t\",\"startAt\":1,\"endAt\":2,\"title\":\"u\"}]",  // repeated key
      "[{\"title\":null,\"startAt\":1,\"endAt\":2}]",
      "[{\"title\":\"t\",\"startAt\":1.0,\"endAt\":2}]",
      "[{\"title\":\"t\",\"startAt\":1,\"endAt\":9223372036854775808}]",
      "[{\"title\":\"t\",\"startAt\":1,\"endAt\":2,\"note\":null}]",
      "[{\"title\":\"t\",\"startAt\":1,\"endAt\":2,\"participants\":[1]}]",
      "[1]",
      "[{\"title\":\"t\",\"startAt\":1,\"endAt\":2},]",
  };
  for (const char* text : cases) EXPECT_FALSE(read_item_json(text)) << text;
  EXPECT_FALSE(read_id_json("[\"a\",2]"));
  EXPECT_FALSE(read_id_json("[\"a\"] ]"));
  EXPECT_EQ(read_id_json(" [\"a\"] "), (std::vector<std::string>{"a"}));
}

// Without an end the task is open, and the review gives it a length of 30 minutes.
domain::Task task_at(std::string title, int64_t start, std::optional<int64_t> end) {
  domain::Task t;
  t.title = std::move(title);
  t.start_at = start;
  t.end_at = end;
  return t;
}

constexpr int64_t kMin = 60'000;

TEST(PlanReview, ConflictsAndOverlapsUseTheStrictTest) {
  // 600 minutes after zero, which the notes below read as 10:00.
  const int64_t h10 = 600 * kMin;
  std::vector<domain::Task> existing{task_at("busy", h10, h10 + 60 * kMin),
                                     task_at("open", h10, std::nullopt)};
  std::vector<PlanItem> items{
      {"a", h10 + 30 * kMin, h10 + 120 * kMin, "", {}},  // overlaps busy only (open ends 10:30)
      {"b", h10 + 60 * kMin, h10 + 120 * kMin, "", {}},  // touches busy: no conflict
      {"c", h10 + 15 * kMin, h10 + 45 * kMin, "", {"m"}},
  };
  json::Value docs = items_to_view_json(items, existing);
  // Works for both lists: conflicts are objects with the title under a key, overlaps are bare
  // strings and take a null key.
  auto titles = [](const json::Value& list, const char* key) {
    std::vector<std::string> out;
    for (const json::Value& v : list.as_array())
      out.push_back(key ? v.find(key)->as_string() : v.as_string());
    return out;
  };
  const auto& a = docs.as_array();
  EXPECT_EQ(titles(*a[0].find("conflicts"), "title"), (std::vector<std::string>{"busy"}));
  EXPECT_EQ(titles(*a[1].find("conflicts"), "title"), (std::vector<std::string>{}));
  // c runs from 10:15 to 10:45 and so meets the open task, taken as 10:00 to 10:30. a starts at
  // 10:30 sharp and does not.
  EXPECT_EQ(titles(*a[2].find("conflicts"), "title"), (std::vector<std::string>{"busy", "open"}));
  EXPECT_TRUE(a[2].find("conflicts")->as_array()[1].find("endAt")->is_null());
  // a runs from 10:30 to 12:00 and meets both others. b starts at 11:00, after c has ended at
  // 10:45, so those two list only a.
  EXPECT_EQ(titles(*a[0].find("overlaps"), nullptr), (std::vector<std::string>{"b", "c"}));
  EXPECT_EQ(titles(*a[1].find("overlaps"), nullptr), (std::vector<std::string>{"a"}));
  EXPECT_EQ(titles(*a[2].find("overlaps"), nullptr), (std::vector<std::string>{"a"}));
  std::vector<std::string> keys;
  for (const auto& [key, value] : a[2].as_object()) keys.push_back(key);
  // The view has its keys in alphabetical order, unlike the stored form, which begins with the
  // title.
  EXPECT_EQ(keys, (std::vector<std::string>{"conflicts", "endAt", "note", "overlaps",
                                            "participants", "startAt", "title"}));
}

TEST(PlanReview, OpenEndedTaskAtTheEndOfTimeDoesNotWrap) {
  // Adding 30 minutes to this start would pass INT64_MAX. If the end wrapped to a negative number
  // the conflict would be lost, though the item runs from 5 before the start to 5 after it.
  const int64_t last = INT64_MAX - 10;
  json::Value docs = items_to_view_json({{"late", last - 5, last + 5, "", {}}},
                                        {task_at("edge", last, std::nullopt)});
  EXPECT_EQ(docs.as_array()[0].find("conflicts")->as_array().size(), 1u);
}

TEST(PlanReview, EqualItemsOverlapAndTouchingOnesDoNot) {
  // An item is kept out of its own overlaps by its place, not by its content: the two equal ones
  // each list the other. y starts at 10, where both end, and lists none.
  std::vector<PlanItem> items{{"x", 0, 10, "", {}}, {"x", 0, 10, "", {}}, {"y", 10, 20, "", {}}};
  json::Value docs = items_to_view_json(items, {});
  EXPECT_EQ(docs.as_array()[0].find("overlaps")->as_array().size(), 1u);
  EXPECT_EQ(docs.as_array()[2].find("overlaps")->as_array().size(), 0u);
}

}  // namespace
}  // namespace tamrisk::plan
