// Answer records: Member, the content and calendar records (text form),
// the account/sharing/agent records (value form) and the small values.
#include <gtest/gtest.h>

#include "api/json_forms.h"
#include "refusal.h"

namespace tamrisk {
namespace {

using testing::decoded;
using testing::refusal;

// Pins the JSON text of the records that answers carry, and the reading back of Member. Two ways
// of writing are held apart: json::encode_text puts the keys in the record's field order, while
// the value trees from json_forms and json::to_value come out of json::to_text with sorted keys.
// Reading goes through the helpers refusal and decoded, which give a comparable string or the
// record. The expected texts are mostly whole, so a renamed, moved or dropped key shows up as a
// failure.
TEST(MemberJson, BothFormsAndReadingBack) {
  domain::Member m{"m1", "小助手", domain::MemberKind::Agent, "#123", false, true};
  EXPECT_EQ(json::encode_text(m),
            R"({"id":"m1","displayName":"小助手","kind":"agent","color":"#123","visible":false,"deleted":true})");
  EXPECT_EQ(json::to_text(json_forms::ser_member(m)),
            R"({"color":"#123","deleted":true,"displayName":"小助手","id":"m1","kind":"agent","visible":false})");
  // The two texts differ only in the order of their keys, so equal records here show that the
  // reader does not depend on that order.
  EXPECT_EQ(decoded<domain::Member>(json::encode_text(m)), m);
  EXPECT_EQ(decoded<domain::Member>(json::to_text(json_forms::ser_member(m))), m);
}

// A bad value is reported as soon as it is met, so `{"id":null}` names id and not the fields that
// are missing after it. Missing fields are reported at the end, the first in field order: without
// color and visible, color is named. Only deleted may be left out, but a null for it is still
// refused. Unknown keys are skipped, even repeated ones.
TEST(MemberJson, Reading) {
  // Owns its text because refusal returns a fresh string, while the expected side can point at
  // literals.
  struct Case {
    std::string got;
    const char* expected;
  } cases[] = {
      {refusal<domain::Member>(R"({"id":"m","displayName":"n","kind":"human","color":"c","visible":true})"),
       "<decoded>"},
      {refusal<domain::Member>(R"({"id":"m","displayName":"n","kind":"human","color":"c"})"),
       "missing field `visible`"},
      {refusal<domain::Member>(R"({"id":"m","displayName":"n","kind":"human"})"), "missing field `color`"},
      {refusal<domain::Member>(R"({"id":"m","displayName":"n","kind":"human","color":"c","visible":true,"deleted":null})"),
       "deleted: invalid type: null, expected a boolean"},
      {refusal<domain::Member>(R"({"id":null})"), "id: invalid type: null, expected a string"},
      {refusal<domain::Member>(R"({"kind":"Agent"})"), "kind: unknown variant `Agent`, expected `human` or `agent`"},
      {refusal<domain::Member>(R"({"kind":1})"), "kind: expected value"},
      {refusal<domain::Member>(R"({"id":"m","id":"m"})"), "duplicate field `id`"},
      {refusal<domain::Member>(
           R"({"createdAt":1,"createdAt":2,"id":"m","displayName":"n","kind":{"agent":null},"color":"c","visible":true})"),
       "<decoded>"},
      {refusal<domain::Member>(R"(["m","n","human","c",true])"), "<decoded>"},
      {refusal<domain::Member>(R"(["m","n","human","c"])"), "invalid length 4, expected struct Member with 6 elements"},
      {refusal<domain::Member>(R"(["m","n","human","c",true,false,1])"), "trailing characters"},
      {refusal<domain::Member>(R"(5)"), "invalid type: integer `5`, expected struct Member"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);
  // The array form is read by position. Five elements end before deleted, which then falls back to
  // false; the table only shows that such an array is accepted.
  EXPECT_FALSE(decoded<domain::Member>(R"(["m","n","human","c",true])").deleted);
}

// Each unset optional is written as null, so a client finds the same keys whatever the record
// holds. The TaskFile below has four of them unset and still lists all nine keys.
TEST(ContentJson, TextFormsWithNullsNeverLeftOut) {
  EXPECT_EQ(json::encode_text(domain::Doc{"d", "t", "计划.md", 5, 0, 0}),
            R"({"id":"d","taskId":"t","name":"计划.md","createdAt":5,"latestRev":0,"latestAt":0})");
  EXPECT_EQ(json::encode_text(domain::DocVersion{"v", "d", 1, std::nullopt, "h", 3, "", 9, std::nullopt}),
            R"({"id":"v","docId":"d","rev":1,"parentVersionId":null,"blobHash":"h","size":3,"note":"",)"
            R"("createdAt":9,"createdBy":null})");
  EXPECT_EQ(json::encode_text(domain::TaskFile{"f", "t", "a.txt", 1, {}, {}, {}, {}, 0}),
            R"({"id":"f","taskId":"t","name":"a.txt","createdAt":1,"latestVersionId":null,"latestSize":null,)"
            R"("latestAt":null,"latestBy":null,"versionCount":0})");
  // The note holds a single quote character after the n, which the writer has to escape.
  EXPECT_EQ(json::encode_text(domain::FileVersion{"v", "f", "h", 2, "n\"", 3, "u"}),
            R"({"id":"v","fileId":"f","blobHash":"h","size":2,"note":"n\"","createdAt":3,"createdBy":"u"})");
  // The path contains one backslash in memory and two in the JSON text.
  domain::Mount mount{"m", "C:\\x", "x", "fp", 2, 7, {}};
  EXPECT_EQ(json::encode_text(mount),
            R"({"id":"m","path":"C:\\x","label":"x","fingerprint":"fp","fileCount":2,"createdAt":7,"entries":[]})");
  mount.entries = {{"a", true, 0}};
  // Inside encode_text the nested entries keep their field order too: name, dir, size.
  EXPECT_NE(json::encode_text(mount).find(R"("entries":[{"name":"a","dir":true,"size":0}])"), std::string::npos);
  // The same entries as a value tree are sorted at their own level as well: dir, name, size.
  EXPECT_EQ(json::to_text(json::to_value(mount.entries)), R"([{"dir":true,"name":"a","size":0}])");
  EXPECT_EQ(json::encode_text(domain::CalendarSource{"c", "订阅日历", "https://x", "#9A9CFE", true, {}, {}}),
            R"({"id":"c","name":"订阅日历","url":"https://x","color":"#9A9CFE","enabled":true,"lastSyncAt":null,)"
            R"("lastError":null})");
  std::vector<domain::Doc> none;
  EXPECT_EQ(json::encode_text(none), "[]");
  // An unchanged save answers the bare null instead of a version.
  EXPECT_EQ(json::encode_text(std::optional<domain::DocVersion>{}), "null");
  EXPECT_EQ(json::encode_text(std::optional<domain::FileVersion>{}), "null");
  // Both records start out with default values, and only the second gets an id to search for.
  std::vector<domain::CalendarSource> two(2);
  two[1].id = "b";
  const std::string list = json::encode_text(two);
  EXPECT_EQ(list.front(), '[');
  // The searched piece spans the border between the two objects, so it checks the separating comma
  // and that id opens the second one.
  EXPECT_NE(list.find(R"(},{"id":"b")"), std::string::npos);
}

// Object keys are sorted, but arrays keep their order: the scope list starts with read and
// tasks:write, which no sorting would give. A mail reply shows only tokenShort and never the full
// token, while a booking link does carry its token. A tombstone is a pair in an array, not an
// object.
TEST(JsonForms, ValueFormsComeOutSorted) {
  struct Case {
    // Kept as a tree and turned into text only in the loop, so each row goes through the same
    // writer.
    json::Value value;
    const char* text;
  } cases[] = {
      {json_forms::ser_user({"u", "a@b", "甲", true, "owner"}),
       R"({"displayName":"甲","email":"a@b","id":"u","isOwner":true,"role":"owner"})"},
      {json_forms::ser_invite({"c", {}, "", 1, {}, {}, {}}),
       R"({"code":"c","createdAt":1,"email":null,"expiresAt":null,"note":"","usedAt":null,"usedBy":null})"},
      {json_forms::ser_task_invite({"i", "t", "e", "u", "b", "B", "tok", "N", 1, 2, "pending"}),
       R"({"createdAt":1,"email":"e","expiresAt":2,"id":"i","invitedBy":"b","invitedByName":"B",)"
       R"("inviteeName":"N","status":"pending","taskId":"t","tokenShort":"tok","userId":"u"})"},
      {json_forms::ser_join_request({"j", "e", "u", "r", "R", 1, "pending", "tok"}),
       R"({"createdAt":1,"email":"e","id":"j","requestedBy":"r","requestedByName":"R","status":"pending",)"
       R"("tokenShort":"tok","userId":"u"})"},
      {json_forms::ser_mail_reply({"m", "full-secret-token", "tok", "task", "f@x", "s", "b", 5, "accept"}),
       R"({"action":"accept","body":"b","fromEmail":"f@x","id":"m","kind":"task","receivedAt":5,"subject":"s",)"
       R"("tokenShort":"tok"})"},
      {json::to_value(domain::ShareEvent{"e", "s", "view", {}, 3, "page"}),
       R"({"action":"view","actorId":null,"at":3,"id":"e","note":"page","shareId":"s"})"},
      {json_forms::ser_booking_link({"l", "tk", "T", 30, 14, "u", 1, {}}),
       R"({"createdAt":1,"createdBy":"u","daysAhead":14,"durationMin":30,"id":"l","revokedAt":null,"title":"T",)"
       R"("token":"tk"})"},
      {json_forms::ser_task_session({"s", "t", "agent", "A", "hi", 4}),
       R"({"authorKind":"agent","authorName":"A","body":"hi","createdAt":4,"id":"s","taskId":"t"})"},
      {json::to_value(domain::AgentToken{"a", "m", {}, "L", {"read", "docs:write"}, 1, {}, false}),
       R"({"createdAt":1,"id":"a","label":"L","lastUsedAt":null,"memberId":"m","revoked":false,)"
       R"("scopes":["read","docs:write"],"userId":null})"},
      {json::to_value(domain::AgentInvite{"a", "L", 9, {}, false}),
       R"({"alive":false,"expiresAt":9,"id":"a","label":"L","usedAt":null})"},
      {json_forms::ser_interval({10, 20}), R"({"end":20,"start":10})"},
      {json::to_value(domain::Tombstone{"t", 5}), R"(["t",5])"},
      {json_forms::agent_scope_list(),
       R"(["read","tasks:write","docs:write","me:write","invites:create","mail:send","members:manage","agents:manage"])"},
  };
  for (const auto& c : cases) EXPECT_EQ(json::to_text(c.value), c.text);
}

// The serializers for invitations and join requests write no replies; the caller sets them on the
// finished object. The key must still land in its sorted place, not at the end.
TEST(JsonForms, RepliesSortIntoTheInvitationObject) {
  json::Value invite = json_forms::ser_task_invite({"i", "t", "e", "u", "b", "B", "tok", "N", 1, 2, "pending"});
  // An empty array, so the key is present even when nobody has replied.
  invite.set("replies", json::Value::array());
  const std::string text = json::to_text(invite);
  EXPECT_LT(text.find("\"inviteeName\""), text.find("\"replies\""));
  // This comparison also catches a missing key: find would then give npos, which is not less than
  // any position.
  EXPECT_LT(text.find("\"replies\""), text.find("\"status\""));
  json::Value request = json_forms::ser_join_request({"j", "e", "u", "r", "R", 1, "pending", "tok"});
  request.set("replies", json_forms::ser_list(std::vector<domain::MailReply>{}));
  const std::string rtext = json::to_text(request);
  EXPECT_LT(rtext.find("\"id\""), rtext.find("\"replies\""));
  // The two keys part at their third letter, p before q, so replies comes just ahead of
  // requestedBy.
  EXPECT_LT(rtext.find("\"replies\""), rtext.find("\"requestedBy\""));
}

}  // namespace
}  // namespace tamrisk
