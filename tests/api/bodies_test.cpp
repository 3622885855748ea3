// The agent, account, invitation, sharing, content and booking bodies:
// each body's table of what reads and what is refused with which message.
#include <gtest/gtest.h>

#include "api/account_bodies.h"
#include "api/agent_bodies.h"
#include "api/content_bodies.h"
#include "refusal.h"

namespace tamrisk {
namespace {

using namespace api;
using testing::decoded;
using testing::refusal;

// Checks how JSON text becomes the typed request bodies, and the exact message when it does not.
// Table rows run `refusal<T>` on one body and compare the text it gives with the expected one,
// where "<decoded>" stands for a body that reads. The `decoded<T>` checks then look at the values
// themselves: defaults, array positions and numbers kept as sent. The messages are compared whole,
// so a change of wording, field path or element count in the decoder shows up here.
struct Case {
  std::string got;
  // Either the full refusal message, path prefix included, or "<decoded>". Comparing it with the
  // std::string in `got` compares the characters, not the pointers.
  const char* expected;
};

// The object form may leave out optional fields, but the array form of these structs is counted:
// BookBody reads from an object with three keys, yet its array needs five elements, with null in
// the places of the absent ones. UndoReq differs, as its empty array reads. An unknown key such as
// `as` is passed over.
TEST(AgentBodies, Refusals) {
  // The integer rows sit on the edges of their types. 4294967296 is 2^32, one past u32;
  // 9223372036854775808 is 2^63, one past i64; 18446744073709551615 is 2^64 - 1 and still fits
  // usize. An integer out of range is an "invalid value", while a fraction, or even 1.0, is an
  // "invalid type". Paths count from zero, so the second plan item is `items[1]`.
  Case cases[] = {
      {refusal<PlanReq>(R"({"items": []})"), "<decoded>"},
      {refusal<PlanReq>(R"({"title": "x"})"), "missing field `items`"},
      {refusal<PlanReq>(R"(["x"])"), "invalid length 1, expected struct PlanReq with 2 elements"},
      {refusal<PlanReq>(R"({"items": [{"title": "a", "startAt": 1, "endAt": 2, "participants": null}]})"),
       "items[0].participants: invalid type: null, expected a sequence"},
      {refusal<PlanReq>(R"({"items": [{"title": "a", "startAt": 1.0, "endAt": 2}]})"),
       "items[0].startAt: invalid type: floating point `1.0`, expected i64"},
      {refusal<PlanReq>(R"({"items": [["a", 1, 2], {"title": "b", "startAt": 1}, ["c", 1, 2]]})"),
       "items[1]: missing field `endAt`"},
      {refusal<PlanReq>(R"({"items": [["a", 1]]})"), "items[0]: invalid length 2, expected struct PlanItemReq with 5 elements"},
      {refusal<BookBody>(R"({"memberId": "m", "from": 1, "to": 2})"), "<decoded>"},
      {refusal<BookBody>(R"(["m", null, 1, 2])"), "invalid length 4, expected struct BookBody with 5 elements"},
      {refusal<BookBody>(R"(["m", null, 1, 2, null])"), "<decoded>"},
      {refusal<BookBody>(R"({"memberId": "m", "from": 1, "to": 2, "durationMinutes": -1})"),
       "durationMinutes: invalid value: integer `-1`, expected u32"},
      {refusal<BookBody>(R"({"memberId": "m", "from": 1, "to": 2, "durationMinutes": 4294967296})"),
       "durationMinutes: invalid value: integer `4294967296`, expected u32"},
      {refusal<BookBody>(R"({"memberId": "m", "from": 1, "to": 2, "durationMinutes": 1.5})"),
       "durationMinutes: invalid type: floating point `1.5`, expected u32"},
      {refusal<BookBody>(R"({"memberId": "m", "from": 9223372036854775808, "to": 2})"),
       "from: invalid value: integer `9223372036854775808`, expected i64"},
      {refusal<BookBody>(R"({"memberId": "m", "from": 1, "to": 2, "as": "me"})"), "<decoded>"},
      {refusal<MoveReq>(R"({"index": -1, "startAt": 5})"), "index: invalid value: integer `-1`, expected usize"},
      {refusal<MoveReq>(R"({"index": 18446744073709551615, "startAt": 5})"), "<decoded>"},
      {refusal<MoveReq>(R"({"index": 0.5, "startAt": 5})"), "index: invalid type: floating point `0.5`, expected usize"},
      {refusal<AgentScopesBody>("{}"), "missing field `scopes`"},
      {refusal<AgentScopesBody>(R"({"scopes": ["read", 1]})"), "scopes[1]: invalid type: integer `1`, expected a string"},
      {refusal<AgentScopesBody>(R"({"scopes": []})"), "<decoded>"},
      {refusal<NewAgentToken>(R"({"memberId": "m", "label": "l"})"), "<decoded>"},
      {refusal<NewAgentToken>(R"({"memberId": "m", "label": "l", "scopes": null})"),
       "scopes: invalid type: null, expected a sequence"},
      {refusal<CodeBody>(R"({"label": "l"})"), "<decoded>"},
      {refusal<UndoReq>("{}"), "<decoded>"},
      {refusal<UndoReq>("[]"), "<decoded>"},
      {refusal<UndoReq>(R"({"planId": null})"), "<decoded>"},
      {refusal<RedeemBody>("{}"), "missing field `code`"},
      {refusal<RedeemBody>("[]"), "invalid length 0, expected struct RedeemBody with 1 element"},
      {refusal<JoinBody>("[]"), "invalid length 0, expected struct JoinBody with 1 element"},
      {refusal<AgentDocWrite>("[]"), "invalid length 0, expected struct AgentDocWrite with 1 element"},
      {refusal<AgentInviteBody>(R"({"taskId": "t"})"), "missing field `memberId`"},
  };
  // EXPECT keeps the loop going after a mismatch, so one run reports the other differing rows too.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(AgentBodies, DecodedValues) {
  // One plan mixes both forms of an item: an object with the optional fields left out, and an
  // array that gives its five fields by position.
  auto plan = decoded<PlanReq>(R"({"items": [{"title": "a", "startAt": 1, "endAt": 2}, ["b", 3, 4, "n", ["m"]]]})");
  // ASSERT, because the lines below index both items.
  ASSERT_EQ(plan.items.size(), 2u);
  EXPECT_FALSE(plan.title);
  // A left-out note becomes an empty string and left-out participants an empty list. An explicit
  // null for participants is refused instead, as the table above shows.
  EXPECT_EQ(plan.items[0].note, "");
  EXPECT_TRUE(plan.items[0].participants.empty());
  // The array order is title, start, end, note, participants; swapping two fields of the struct
  // would break this comparison.
  EXPECT_EQ(plan.items[1], (PlanItemReq{"b", 3, 4, "n", {"m"}}));
  auto book = decoded<BookBody>(R"({"memberId": "m", "from": 1, "to": 2, "durationMinutes": 600})");
  // Decoding passes 600 through as it came; it sets no tighter limit on the length than u32 does.
  EXPECT_EQ(book.duration_minutes, 600u);
  EXPECT_FALSE(book.title);
  // Scopes may be left out of a new token and then read as an empty list, whereas AgentScopesBody
  // refuses a body without them.
  EXPECT_TRUE(decoded<NewAgentToken>(R"({"memberId": "m", "label": "l"})").scopes.empty());
  // Repeated scopes are kept at this stage: two times "read" stays two entries.
  EXPECT_EQ(decoded<AgentScopesBody>(R"({"scopes": ["read", "read"]})").scopes.size(), 2u);
}

// A repeated key is reported ahead of a missing one: the login body with two emails also lacks its
// password, yet the message names the duplicate. TaskInviteBody takes arrays of zero, one or three
// elements and answers a fourth with "trailing characters", while InviteBody insists on two. A
// body that is a bare string or number is refused by its type, with no path in front.
TEST(AccountBodies, Refusals) {
  // Several rows show what decoding leaves unjudged: a share of -3 days reads, and so does a
  // member kind in capitals. The type is still strict, so 1.5 and the string "3" are refused for
  // `days`, and 1 or "true" for a boolean.
  Case cases[] = {
      {refusal<LoginBody>("{}"), "missing field `email`"},
      {refusal<LoginBody>(R"({"email": "a@b"})"), "missing field `password`"},
      {refusal<LoginBody>(R"({"email": null, "password": "p"})"), "email: invalid type: null, expected a string"},
      {refusal<LoginBody>(R"({"email": "a", "password": "p", "extra": {"x": [1]}})"), "<decoded>"},
      {refusal<LoginBody>(R"({"email": "a", "email": "b"})"), "duplicate field `email`"},
      {refusal<InviteBody>(R"({"email": "a", "email": "b"})"), "duplicate field `email`"},
      {refusal<InviteBody>("{}"), "<decoded>"},
      {refusal<InviteBody>("[null, null]"), "<decoded>"},
      {refusal<InviteBody>("[]"), "invalid length 0, expected struct InviteBody with 2 elements"},
      {refusal<InviteBody>(R"([null])"), "invalid length 1, expected struct InviteBody with 2 elements"},
      {refusal<TaskInviteBody>("[]"), "<decoded>"},
      {refusal<TaskInviteBody>(R"(["a@b"])"), "<decoded>"},
      {refusal<TaskInviteBody>(R"(["a@b", "m", "email"])"), "<decoded>"},
      {refusal<TaskInviteBody>(R"(["a@b", "m", "email", 1])"), "trailing characters"},
      {refusal<MemberPatch>(R"({"visible": null})"), "<decoded>"},
      {refusal<MemberPatch>(R"({"visible": 1})"), "visible: invalid type: integer `1`, expected a boolean"},
      {refusal<MemberPatch>(R"({"visible": "true"})"), "visible: invalid type: string \"true\", expected a boolean"},
      {refusal<MemberPatch>(R"([null, null])"), "invalid length 2, expected struct MemberPatch with 3 elements"},
      {refusal<ShareInput>(R"({"scope": "all", "days": 1.5})"), "days: invalid type: floating point `1.5`, expected i64"},
      {refusal<ShareInput>(R"({"scope": "all", "days": "3"})"), "days: invalid type: string \"3\", expected i64"},
      {refusal<ShareInput>(R"({"scope": "all", "days": -3})"), "<decoded>"},
      {refusal<NewMember>(R"({"displayName": "A", "kind": "AGENT"})"), "<decoded>"},
      {refusal<RoleBody>(R"(["viewer"])"), "<decoded>"},
      {refusal<RoleBody>("[]"), "invalid length 0, expected struct RoleBody with 1 element"},
      {refusal<SecretBody>(R"("value")"), "invalid type: string \"value\", expected struct SecretBody"},
      {refusal<OpenUrlBody>("5"), "invalid type: integer `5`, expected struct OpenUrlBody"},
      {refusal<AcceptBody>(R"(["c", "e", "n"])"), "invalid length 3, expected struct AcceptBody with 4 elements"},
      {refusal<RecoverBody>(R"({"email": "e", "code": "c"})"), "missing field `newPassword`"},
      {refusal<BootstrapBody>(R"({"email": "e", "password": "p"})"), "missing field `displayName`"},
      {refusal<RecoveryCodeBody>("[]"), "invalid length 0, expected struct RecoveryCodeBody with 1 element"},
      {refusal<AddTamriskerBody>("[]"), "invalid length 0, expected struct AddTamriskerBody with 1 element"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  // Decoding puts no upper limit on the days; 100000 arrives unchanged.
  EXPECT_EQ(decoded<ShareInput>(R"({"scope": "task", "days": 100000})").days, 100000);
  // Null is accepted here, unlike for `pick` of NewMount, and leaves the field testing false.
  EXPECT_FALSE(decoded<MemberPatch>(R"({"visible": null})").visible);
  EXPECT_EQ(decoded<RoleBody>(R"(["viewer"])").role, "viewer");
  // The kind keeps the letter case it was sent in; decoding does not lower it.
  EXPECT_EQ(decoded<NewMember>(R"({"displayName": "A", "kind": "AGENT"})").kind, "AGENT");
}

// Null and absent are different things for fields that have a default: NewDocVersion may omit
// `note` but refuses null for it, while `parentVersionId` takes both. Its array may also stop
// early, after one or two elements, though not before the required text. In array form the path is
// the position, so a null note is reported at `[1]`.
TEST(ContentBodies, Refusals) {
  // A name of two blanks reads, so blankness is not judged by decoding. 1.7e12 is a whole number
  // but written as a float, so `startAt` refuses it, and the message spells it out as
  // 1700000000000.0.
  Case cases[] = {
      {refusal<NewDoc>("{}"), "missing field `name`"},
      {refusal<NewDoc>(R"({"name": "  ", "x": [1, {}]})"), "<decoded>"},
      {refusal<NewDocVersion>(R"({"text": ""})"), "<decoded>"},
      {refusal<NewDocVersion>(R"({"text": "", "note": null})"), "note: invalid type: null, expected a string"},
      {refusal<NewDocVersion>(R"({"text": "", "parentVersionId": null})"), "<decoded>"},
      {refusal<NewDocVersion>("[]"), "invalid length 0, expected struct NewDocVersion with 3 elements"},
      {refusal<NewDocVersion>(R"(["t"])"), "<decoded>"},
      {refusal<NewDocVersion>(R"(["t", "n"])"), "<decoded>"},
      {refusal<NewDocVersion>(R"(["t", null])"), "[1]: invalid type: null, expected a string"},
      {refusal<NewMount>("{}"), "<decoded>"},
      {refusal<NewMount>("[]"), "<decoded>"},
      {refusal<NewMount>(R"({"pick": null})"), "pick: invalid type: null, expected a boolean"},
      {refusal<NewMount>(R"({"pick": true, "pick": false})"), "duplicate field `pick`"},
      {refusal<NewSource>(R"({"name": "n"})"), "missing field `url`"},
      {refusal<NewSource>(R"(["n", "u"])"), "invalid length 2, expected struct NewSource with 3 elements"},
      {refusal<BookReq>("{}"), "missing field `startAt`"},
      {refusal<BookReq>(R"({"startAt": "1", "name": "n"})"), "startAt: invalid type: string \"1\", expected i64"},
      {refusal<BookReq>(R"({"startAt": 1.7e12, "name": "n"})"),
       "startAt: invalid type: floating point `1700000000000.0`, expected i64"},
      {refusal<BookReq>(R"({"startAt": 1, "name": "n", "email": "a", "email": "b"})"), "duplicate field `email`"},
      {refusal<BookReq>(R"([1, "n", null])"), "invalid length 3, expected struct BookReq with 4 elements"},
      {refusal<NewLink>(R"({"title": "t"})"), "<decoded>"},
      {refusal<NewLink>(R"(["t", null])"), "invalid length 2, expected struct NewLink with 3 elements"},
      {refusal<NewLink>(R"({"title": "t", "daysAhead": "x"})"), "daysAhead: invalid type: string \"x\", expected i64"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  auto mount = decoded<NewMount>(R"(["/p", "L"])");
  // The array ends before the third field, so `pick` takes its default, false.
  EXPECT_EQ(mount, (NewMount{"/p", "L", false}));
  auto version = decoded<NewDocVersion>(R"(["t", "n"])");
  // The two given elements fill text and note; the parent version past the end of the array is
  // left without a value.
  EXPECT_EQ(version, (NewDocVersion{"t", "n", std::nullopt}));
}

}  // namespace
}  // namespace tamrisk
