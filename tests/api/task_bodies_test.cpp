// The task request bodies: form-only decoding, defaults and refusals.
#include <gtest/gtest.h>

#include "api/task_bodies.h"
#include "refusal.h"

namespace tamrisk {
namespace {

using namespace api;
using testing::decoded;
using testing::refusal;

TEST(NewTaskBody, EmptyObjectAndNulls) {
  // Comparing with a value-initialised NewTask covers the defaults as a whole; the lines below pin
  // single ones.
  NewTask t = decoded<NewTask>("{}");
  EXPECT_EQ(t, NewTask{});
  EXPECT_EQ(t.note, "");
  EXPECT_FALSE(t.all_day);
  EXPECT_FALSE(t.title);
  EXPECT_FALSE(decoded<NewTask>(R"({"title": null})").title);
  // Rows pair a body with the text refusal() yields, `<decoded>` meaning success. In the array
  // form the reported length is the position of the first missing element that has no default:
  // `[]` reports 1, not 0, because participants at position 0 falls back to its default, and eight
  // elements report 8 because color is still absent. Nine are enough, and a twelfth is refused as
  // trailing.
  struct Case {
    const char* in;
    const char* refusal;
  } cases[] = {
      {R"({"note": null})", "note: invalid type: null, expected a string"},
      {R"({"allDay": null})", "allDay: invalid type: null, expected a boolean"},
      {R"({"participants": [null]})", "participants[0]: invalid type: null, expected a string"},
      {R"({"participants": ["a", 1]})", "participants[1]: invalid type: integer `1`, expected a string"},
      {R"({"kind": "event"})",
       "kind: unknown variant `event`, expected one of `task`, `meeting`, `visit`, `call`, `deadline`, `other`, "
       "`birthday`"},
      {R"({"origin": 1})", "origin: expected value"},
      {R"({"startAt": 1.5})", "startAt: invalid type: floating point `1.5`, expected i64"},
      {R"({"participants": null, "kind": null, "origin": null, "visibility": null})", "<decoded>"},
      {R"([])", "invalid length 1, expected struct NewTask with 11 elements"},
      {R"([null, "t", "", 1, 2, false, "call", null])", "invalid length 8, expected struct NewTask with 11 elements"},
      {R"([null, "t", "", 1, 2, false, "call", null, "#abc"])", "<decoded>"},
      {R"([null, "t", "", 1, 2, false, "call", null, "#abc", "agent", "public", 1])", "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<NewTask>(c.in), c.refusal) << c.in;
  // Fills positions 0 to 8 and stops there, so origin and visibility, the last two of the eleven
  // fields, stay empty.
  NewTask nine = decoded<NewTask>(R"([["m"], "t", "n", 1, 2, true, "call", "a", "#abc"])");
  EXPECT_EQ(nine.participants, std::vector<std::string>{"m"});
  EXPECT_EQ(nine.kind, domain::TaskKind::Call);
  EXPECT_FALSE(nine.origin);
  EXPECT_FALSE(nine.visibility);
}

TEST(TaskPatchBody, DefaultedAsAWhole) {
  EXPECT_EQ(decoded<domain::TaskPatch>("{}"), domain::TaskPatch{});
  // Unlike NewTask, a patch accepts an empty array, since its missing elements are defaulted from
  // the first position on.
  EXPECT_EQ(decoded<domain::TaskPatch>("[]"), domain::TaskPatch{});
  EXPECT_EQ(decoded<domain::TaskPatch>(R"({"assigneeId": null, "unknown": [1]})"), domain::TaskPatch{});
  auto only_note = decoded<domain::TaskPatch>(R"([null, "x"])");
  domain::TaskPatch expected;
  expected.note = "x";
  EXPECT_EQ(only_note, expected);
  // An empty string, a string of blanks and an empty list must come through as set values; folding
  // them into absent fields would lose the difference between a value that was sent and a field
  // left out. Visibility uses the object form, one key holding null, which reads like the plain
  // word.
  auto p = decoded<domain::TaskPatch>(
      R"({"color": "", "recurringRule": "   ", "participants": [], "baseVersion": 3, "status": "review",
          "visibility": {"public": null}, "placeFuzzy": true})");
  EXPECT_EQ(p.color, "");
  EXPECT_EQ(p.recurring_rule, "   ");
  ASSERT_TRUE(p.participants);
  EXPECT_TRUE(p.participants->empty());
  EXPECT_EQ(p.base_version, 3);
  EXPECT_EQ(p.status, domain::TaskStatus::Review);
  EXPECT_EQ(p.visibility, domain::Visibility::Public);
  EXPECT_EQ(refusal<domain::TaskPatch>(R"({"baseVersion": "3"})"),
            "baseVersion: invalid type: string \"3\", expected i64");
  // A repeated key is refused even when its second value is null, so neither value silently wins.
  EXPECT_EQ(refusal<domain::TaskPatch>(R"({"title": "a", "title": null})"), "duplicate field `title`");
  // One null in the opening plus sixteen from the loop make seventeen elements, with the bracket
  // still open. Closing it there decodes; an eighteenth null is trailing, which pins the field
  // count.
  std::string seventeen = "[null";
  for (int i = 1; i < 17; ++i) seventeen += ",null";
  EXPECT_EQ(refusal<domain::TaskPatch>(seventeen + "]"), "<decoded>");
  EXPECT_EQ(refusal<domain::TaskPatch>(seventeen + ",null]"), "trailing characters");
}

TEST(AgentTaskBodies, FormsAndLengths) {
  // Wrong types for assigneeId, color, origin and visibility pass here, so those keys are skipped
  // rather than read. Eight array elements decode although the struct has nine, while seven do
  // not.
  struct Case {
    const char* in;
    const char* refusal;
  } agent_new[] = {
      {R"({"as": "Me"})", "<decoded>"},
      {R"({"as": null, "title": null})", "<decoded>"},
      {R"({"allDay": null})", "allDay: invalid type: null, expected a boolean"},
      {R"({"assigneeId": 5, "color": [], "origin": 1, "visibility": {}})", "<decoded>"},
      {R"([null, null, null, null, false, null, null, null])", "<decoded>"},
      {R"([null, null, null, null, false, null, null])",
       "invalid length 7, expected struct AgentNewTask with 9 elements"},
  };
  for (const auto& c : agent_new) EXPECT_EQ(refusal<AgentNewTask>(c.in), c.refusal) << c.in;
  EXPECT_EQ(decoded<AgentNewTask>(R"({"as": "me"})").as, "me");

  // An empty object is a valid patch but an empty array is not. In the array form status is read
  // from the eighth and last position.
  struct Case2 {
    const char* in;
    const char* refusal;
  } agent_patch[] = {
      {"[]", "invalid length 0, expected struct AgentPatch with 8 elements"},
      {"{}", "<decoded>"},
      {R"({"kind": "call"})", "<decoded>"},
      {R"([null, null, null, null, null, null, null, "done"])", "<decoded>"},
      {R"({"status": "closed"})", "status: unknown variant `closed`, expected one of `todo`, `doing`, `review`, `done`"},
  };
  for (const auto& c : agent_patch) EXPECT_EQ(refusal<AgentPatch>(c.in), c.refusal) << c.in;
  // The result equals the default patch, which shows that `kind` is skipped and not stored.
  EXPECT_EQ(decoded<AgentPatch>(R"({"kind": "call"})"), AgentPatch{});
}

TEST(SmallTaskBodies, DetachSessionGeocode) {
  // Each row may name a different body type, so refusal() runs while the table is built and the
  // rows hold finished strings.
  struct Case {
    std::string refusal, expected;
  } cases[] = {
      {refusal<DetachBody>(R"({"startAt": 1.5})"), "startAt: invalid type: floating point `1.5`, expected i64"},
      {refusal<DetachBody>(R"({})"), "missing field `startAt`"},
      {refusal<DetachBody>(R"({"startAt": null})"), "startAt: invalid type: null, expected i64"},
      {refusal<DetachBody>(R"([])"), "invalid length 0, expected struct DetachBody with 1 element"},
      {refusal<SessionInput>(R"({})"), "missing field `body`"},
      {refusal<SessionInput>(R"({"body": null})"), "body: invalid type: null, expected a string"},
      {refusal<SessionInput>(R"(["   "])"), "<decoded>"},
      {refusal<GeocodeBody>(R"({"address": null})"), "address: invalid type: null, expected a string"},
      {refusal<GeocodeBody>(R"([])"), "<decoded>"},
      {refusal<GeocodeBody>(R"(["x", 1, 2, 3])"), "trailing characters"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.refusal, c.expected);
  // This value does not fit in 32 bits, so it checks that start_at keeps the full i64 range.
  EXPECT_EQ(decoded<DetachBody>(R"({"startAt": 1700000000000})").start_at, 1700000000000);
  // One coordinate decodes without the other; decoding does not demand a pair.
  auto one = decoded<GeocodeBody>(R"({"lng": 120.1})");
  EXPECT_EQ(one.address, "");
  EXPECT_EQ(one.lng, 120.1);
  EXPECT_FALSE(one.lat);
  auto point = decoded<GeocodeBody>(R"({"lng": 180, "lat": -90})");
  EXPECT_EQ(point.lng, 180.0);
  EXPECT_EQ(point.lat, -90.0);
}

}  // namespace
}  // namespace tamrisk
