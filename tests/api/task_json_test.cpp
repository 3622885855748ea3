// The Task record and its enums: both written forms and the reading rules.
#include <gtest/gtest.h>

#include "api/task_json.h"
#include "refusal.h"

namespace tamrisk {
namespace {

using domain::Task;
using testing::decoded;
using testing::refusal;

// Sets the plain fields and leaves the optional ones and the participants list empty. kBareText
// spells out this exact task, so a value changed here has to change there too.
Task bare_task() {
  Task t;
  t.id = "t1";
  t.title = "周会";
  t.note = "";
  t.all_day = false;
  t.status = domain::TaskStatus::Todo;
  t.kind = domain::TaskKind::Meeting;
  t.origin = domain::TaskOrigin::Me;
  t.visibility = domain::Visibility::Shared;
  t.version = 2;
  t.created_at = 100;
  t.updated_at = 200;
  return t;
}

// Adjacent raw literals join into one line of JSON. Unset fields follow two rules: projectId,
// startAt, place and the like are written as null, while participants, color, recurringRule,
// recurrenceParent, recurrenceOccurrence and createdBy are left out. That gives 27 fields minus 6,
// or 21 keys.
constexpr std::string_view kBareText =
    R"({"id":"t1","projectId":null,"title":"周会","note":"","startAt":null,"endAt":null,"allDay":false,)"
    R"("status":"todo","kind":"meeting","assigneeId":null,"origin":"me","visibility":"shared","version":2,)"
    R"("createdAt":100,"updatedAt":200,"meetingNo":null,"meetingUrl":null,"place":null,"lng":null,"lat":null,)"
    R"("placeFuzzy":false})";

TEST(TaskJson, BareTaskIsWrittenWith21KeysInDeclarationOrder) {
  EXPECT_EQ(json::encode_text(bare_task()), kBareText);
  // The value form must drop the same six keys as the text form, so the count is checked there as
  // well.
  EXPECT_EQ(json::to_value(bare_task()).as_object().size(), 21u);
}

TEST(TaskJson, FullTaskInTextFormAndSortedValueForm) {
  // Gives the six omitted fields a value too, so all 27 keys appear and their places in the
  // declaration order can be checked.
  Task t = bare_task();
  t.project_id = "p";
  t.start_at = 1;
  t.end_at = 2;
  t.assignee_id = "m1";
  t.participants = {"m1", "m2"};
  t.color = "#fff";
  t.meeting_no = "123";
  t.meeting_url = "https://m";
  t.place = "北京";
  // A whole number stored in a floating-point field; the texts below expect it back as `116.0`,
  // not `116`.
  t.lng = 116;
  t.lat = 39.9;
  t.recurring_rule = "FREQ=WEEKLY";
  t.recurrence_parent = "t0";
  t.recurrence_occurrence = 5;
  t.place_fuzzy = true;
  t.created_by = "u1";
  EXPECT_EQ(json::encode_text(t),
            R"({"id":"t1","projectId":"p","title":"周会","note":"","startAt":1,"endAt":2,"allDay":false,)"
            R"("status":"todo","kind":"meeting","assigneeId":"m1","participants":["m1","m2"],"color":"#fff",)"
            R"("origin":"me","visibility":"shared","version":2,"createdAt":100,"updatedAt":200,"meetingNo":"123",)"
            R"("meetingUrl":"https://m","place":"北京","lng":116.0,"lat":39.9,"recurringRule":"FREQ=WEEKLY",)"
            R"("recurrenceParent":"t0","recurrenceOccurrence":5,"placeFuzzy":true,"createdBy":"u1"})");
  // The value form holds the same content with its keys sorted by name, so allDay comes first and
  // visibility last.
  EXPECT_EQ(json::to_text(json::to_value(t)),
            R"({"allDay":false,"assigneeId":"m1","color":"#fff","createdAt":100,"createdBy":"u1","endAt":2,)"
            R"("id":"t1","kind":"meeting","lat":39.9,"lng":116.0,"meetingNo":"123","meetingUrl":"https://m",)"
            R"("note":"","origin":"me","participants":["m1","m2"],"place":"北京","placeFuzzy":true,"projectId":"p",)"
            R"("recurrenceOccurrence":5,"recurrenceParent":"t0","recurringRule":"FREQ=WEEKLY","startAt":1,)"
            R"("status":"todo","title":"周会","updatedAt":200,"version":2,"visibility":"shared"})");
  // Key order must not matter to the reader: both the declared and the sorted order give back an
  // equal task.
  EXPECT_EQ(decoded<Task>(json::encode_text(t)), t);
  EXPECT_EQ(decoded<Task>(json::to_text(json::to_value(t))), t);
}

TEST(TaskJson, ReadingRefusals) {
  // Eleven members without the outer braces, so that a row can append more. Anything passed to
  // with() must begin with its own comma.
  const std::string base =
      R"("id":"t1","title":"x","note":"","allDay":false,"status":"todo","kind":"task","origin":"me",)"
      R"("visibility":"private","version":1,"createdAt":1,"updatedAt":2)";
  auto with = [&](std::string extra) { return "{" + base + extra + "}"; };
  // A list that is absent decodes as empty, but a null one is refused. Unknown keys such as
  // deletedAt are skipped. The version row cannot append its 3.0, as that would repeat the key; it
  // puts the new version first, keeps base up to the old one and adds the two timestamps again.
  struct Case {
    std::string in;
    std::string refusal;
  } cases[] = {
      {with(""), "<decoded>"},
      {R"({"id":"t1","title":"x","allDay":false})", "missing field `note`"},
      {R"({})", "missing field `id`"},
      {with(R"(,"participants":null)"), "participants: invalid type: null, expected a sequence"},
      {with(R"(,"deletedAt":5)"), "<decoded>"},
      {with(R"(,"lng":116)"), "<decoded>"},
      {"{" + std::string(R"("version":3.0,)") + base.substr(0, base.find(R"(,"version")")) +
           R"(,"createdAt":1,"updatedAt":2})",
       "version: invalid type: floating point `3.0`, expected i64"},
      {with(R"(,"startAt":null,"recurrenceOccurrence":null)"), "<decoded>"},
      {with(R"(,"placeFuzzy":null)"), "placeFuzzy: invalid type: null, expected a boolean"},
      {with(R"(,"meetingNo":null)"), "<decoded>"},
      {with(R"(,"id":"again")"), "duplicate field `id`"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Task>(c.in), c.refusal) << c.in;
  // A null recurrenceOccurrence reads as unset, so writing the task again leaves the key out
  // instead of echoing the null.
  Task t = decoded<Task>(with(R"(,"lng":116,"recurrenceOccurrence":null)"));
  EXPECT_EQ(t.lng, 116.0);
  EXPECT_TRUE(t.participants.empty());
  EXPECT_FALSE(t.place_fuzzy);
  EXPECT_EQ(json::encode_text(t).find("recurrenceOccurrence"), std::string::npos);
  EXPECT_NE(json::encode_text(t).find(R"("lng":116.0)"), std::string::npos);
}

TEST(TaskJson, ArrayFormNeedsTheFirst17Fields) {
  // Runs from id up to createdAt. The seventeenth field, updatedAt, is the last one the array form
  // insists on, so adding `2` is enough to decode.
  const std::string first16 =
      R"("t1",null,"x","",null,null,false,"todo","task",null,[],null,"me","private",1,1)";
  EXPECT_EQ(refusal<Task>("[" + first16 + "]"), "invalid length 16, expected struct Task with 27 elements");
  Task t = decoded<Task>("[" + first16 + ",2]");
  EXPECT_EQ(t.updated_at, 2);
  EXPECT_FALSE(t.place_fuzzy);
  // Ten elements are given but 11 is reported: participants, at position 10, falls back to an
  // empty list, and color at position 11 is the first to fail.
  EXPECT_EQ(refusal<Task>(R"(["t1",null,"x","",null,null,false,"todo","task",null])"),
            "invalid length 11, expected struct Task with 27 elements");
  // Appends updatedAt and the ten fields after it, 16 + 11 = 27. The place for placeFuzzy holds
  // false because that field refuses null.
  const std::string all27 = first16 + R"(,2,null,null,null,null,null,null,null,null,false,null)";
  EXPECT_EQ(refusal<Task>("[" + all27 + "]"), "<decoded>");
  EXPECT_EQ(refusal<Task>("[" + all27 + ",1]"), "trailing characters");
}

TEST(TaskEnums, WordsReadAndWriteInBothForms) {
  // Leaves status out so that with_status() can add it once, in last position, without tripping
  // the duplicate check.
  const std::string base =
      R"("id":"t1","title":"x","note":"","allDay":false,"kind":"task","origin":"me",)"
      R"("visibility":"private","version":1,"createdAt":1,"updatedAt":2)";
  auto with_status = [&](std::string status) { return "{" + base + R"(,"status":)" + status + "}"; };
  // A word may also come as an object with one key holding null; another value under that key is
  // refused. Matching is case-sensitive, so `Done` is unknown. Input that is neither a string nor
  // a usable object gets the shorter `expected value`.
  struct Case {
    std::string status;
    std::string refusal;
  } cases[] = {
      {R"("done")", "<decoded>"},
      {R"({"done": null})", "<decoded>"},
      {R"("Done")", "status: unknown variant `Done`, expected one of `todo`, `doing`, `review`, `done`"},
      {R"("")", "status: unknown variant ``, expected one of `todo`, `doing`, `review`, `done`"},
      {R"({"done": 1})", "status: invalid type: integer `1`, expected unit"},
      {R"({})", "status: expected value"},
      {"3", "status: expected value"},
      {"null", "status: expected value"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal<Task>(with_status(c.status)), c.refusal) << c.status;
  Task t = decoded<Task>(with_status(R"("done")"));
  EXPECT_EQ(t.status, domain::TaskStatus::Done);
  EXPECT_NE(json::encode_text(t).find(R"("status":"done")"), std::string::npos);
  EXPECT_EQ(json::to_value(t)["status"], json::Value("done"));

  // The other three lists, as their refusals name them.
  auto kind = refusal<Task>("{" + std::string(R"("kind":"todo",)") + base.substr(base.find(R"("origin")")) +
                            R"(,"id":"t","title":"x","note":"","allDay":true,"status":"todo"})");
  EXPECT_EQ(kind,
            "kind: unknown variant `todo`, expected one of `task`, `meeting`, `visit`, `call`, `deadline`, "
            "`other`, `birthday`");
  // Builds the message straight from the word list, without decoding a task.
  EXPECT_EQ(json::unknown_variant("x", json::EnumWords<domain::TaskOrigin>::words),
            "unknown variant `x`, expected one of `me`, `agent`, `contact`");
  EXPECT_EQ(json::unknown_variant("x", json::EnumWords<domain::Visibility>::words),
            "unknown variant `x`, expected one of `private`, `shared`, `public`");
}

TEST(TaskJson, AgendaListsTasksInTextForm) {
  // Empty agenda lists are written as `[]`, unlike a task's empty participants, which disappear
  // from the text.
  domain::Agenda empty;
  EXPECT_EQ(json::encode_text(empty), R"({"overdue":[],"today":[],"week":[]})");
  // A task nested in an agenda must be written exactly as it is on its own, so kBareText is reused
  // whole.
  domain::Agenda one;
  one.today.push_back(bare_task());
  EXPECT_EQ(json::encode_text(one), std::string(R"({"overdue":[],"today":[)") + std::string(kBareText) +
                                        R"(],"week":[]})");
}

}  // namespace
}  // namespace tamrisk
