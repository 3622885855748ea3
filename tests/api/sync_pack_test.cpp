// The sync pack reading, shared by the import body and the pull.
#include <algorithm>

#include <gtest/gtest.h>

#include "api/extract.h"
#include "api/json_forms.h"
#include "api/sync_pack.h"
#include "json/writer.h"

namespace tamrisk {
namespace {

// Tests the two readers of a sync pack, sync_pack::read and sync_pack::open, together with the
// writer append_text. expect_open_agrees runs both readers on one text, and pack_refusal calls it
// first, so each row of the refusal table checks open as well. The writing tests compare
// append_text with the text of a value tree and hand its output back to the readers. The task text
// here is what the packs are assembled from.
constexpr std::string_view kTask =
    R"({"id":"t1","title":"x","note":"","allDay":false,"status":"todo","kind":"task","origin":"me",)"
    R"("visibility":"private","version":1,"createdAt":1,"updatedAt":2})";

// The pull's reading of a pack must answer exactly as read() does: the same
// refusal, or the same members and tombstones and tasks that decode, from
// the text they are left in, to read()'s.
void expect_open_agrees(std::string_view text) {
  auto read = sync_pack::read(text);
  auto opened = sync_pack::open(text);
  // A failed ASSERT leaves only this helper, not the test that called it, so the remaining texts
  // are still tried.
  ASSERT_EQ(opened.has_value(), read.has_value()) << text;
  if (!read) {
    EXPECT_EQ(opened.error(), read.error()) << text;
    return;
  }
  EXPECT_EQ(opened->members, read->members) << text;
  EXPECT_EQ(opened->deleted, read->deleted) << text;
  // The loop indexes the references by the count of read's tasks, so unequal sizes must stop here.
  ASSERT_EQ(opened->tasks.refs.size(), read->tasks.size()) << text;
  for (size_t i = 0; i < read->tasks.size(); ++i) {
    const api::PackTaskRef& ref = opened->tasks.refs[i];
    // The id and the update time can be had from the reference alone, before the task is decoded.
    EXPECT_EQ(ref.id, read->tasks[i].id);
    EXPECT_EQ(ref.updated_at, read->tasks[i].updated_at);
    // Decodes the task from the text the pack was opened on, so that text has to outlive the
    // opened pack.
    auto task = sync_pack::task_of(ref);
    ASSERT_TRUE(task) << task.error().text();
    EXPECT_EQ(*task, read->tasks[i]) << text;
  }
}

std::string pack_refusal(std::string_view text) {
  // Comes before the refusal is even looked at, so a row fails if open and read disagree, although
  // its own expected text matches.
  expect_open_agrees(text);
  auto r = sync_pack::read(text);
  if (r) return "<decoded>";
  // Leaves out the line and column, so the table does not depend on the spacing of its texts.
  return r.error().path.empty() ? r.error().message : r.error().path + ": " + r.error().message;
}

// Only tasks is required. members and deleted may be left out, but a null for them is refused.
// Other keys are skipped whatever they hold, so `"version": 99` passes. In the array form `[[]]`
// gives just the tasks, and the other two stay at their defaults.
TEST(SyncPackRead, TableOfPacks) {
  // A string, so that + can build the packs around it.
  const std::string task(kTask);
  struct Case {
    std::string in;
    std::string refusal;
  } cases[] = {
      {R"({"tasks": []})", "<decoded>"},
      {R"({})", "missing field `tasks`"},
      {R"({"Tasks": []})", "missing field `tasks`"},
      {R"({"tasks": [], "tasks": []})", "duplicate field `tasks`"},
      {R"({"format": "other", "version": 99, "tasks": [], "exportedAt": 1.5, "deviceId": null})", "<decoded>"},
      {R"({"tasks": [], "members": null})", "members: invalid type: null, expected a sequence"},
      {R"({"tasks": [], "deleted": null})", "deleted: invalid type: null, expected a sequence"},
      {R"([[]])", "<decoded>"},
      {R"([])", "invalid length 0, expected struct SyncPack with 3 elements"},
      {R"([[], [], [], []])", "trailing characters"},
      {R"({"tasks": [], "deleted": [["t", 5]]})", "<decoded>"},
      {R"({"tasks": [], "deleted": [["t"]]})", "deleted[0]: invalid length 1, expected a tuple of size 2"},
      {R"({"tasks": [], "deleted": [[]]})", "deleted[0]: invalid length 0, expected a tuple of size 2"},
      {R"({"tasks": [], "deleted": [["t", 5, 6]]})", "deleted[0]: trailing characters"},
      {R"({"tasks": [], "deleted": [{"id": "t"}]})", "deleted[0]: invalid type: map, expected a tuple of size 2"},
      {R"({"tasks": [], "deleted": [["t", 5.0]]})",
       "deleted[0][1]: invalid type: floating point `5.0`, expected i64"},
      {R"({"tasks": [], "deleted": [["t", "5"]]})", "deleted[0][1]: invalid type: string \"5\", expected i64"},
      {R"({"tasks": [], "deleted": [[5, 5]]})", "deleted[0][0]: invalid type: integer `5`, expected a string"},
      {R"({"tasks": []} x)", "trailing characters"},
      {R"({"tasks": [)" + task + "," + task + "," + task + R"(, {"title": "x"}]})", "tasks[3]: missing field `id`"},
      {R"({"tasks": [)" + task + "," + task + "," + task + "," + task.substr(0, task.size() - 1) +
           R"(,"kind":"todo"}]})",
       "tasks[3]: duplicate field `kind`"},
      {R"({"tasks": [)" + task + R"(], "members": [{"id": "m"}]})", "members[0]: missing field `displayName`"},
      {R"({"tasks": [], "deleted": [["t1", 1]], "members": []})", "<decoded>"},
  };
  for (const auto& c : cases) EXPECT_EQ(pack_refusal(c.in), c.refusal) << c.in;
  std::string bad_kind = task;
  // 13 is the length of the replaced piece: six characters each for the quoted key and the quoted
  // value, and one for the colon.
  bad_kind.replace(bad_kind.find(R"("kind":"task")"), 13, R"("kind":"todo")");
  // The bad task follows three good ones, so the path must count from zero to tasks[3]. A bad
  // value adds its field to the path, whereas a missing or repeated field is reported at the task
  // itself.
  EXPECT_EQ(pack_refusal(R"({"tasks": [)" + task + "," + task + "," + task + "," + bad_kind + "]}"),
            "tasks[3].kind: unknown variant `todo`, expected one of `task`, `meeting`, `visit`, `call`, `deadline`, "
            "`other`, `birthday`");
}

// The pack holds the same task twice and a tombstone for that very id. Reading keeps all of it, so
// sorting out such conflicts is up to the code that applies the pack.
TEST(SyncPackRead, ReferencesAreNotChecked) {
  const std::string task(kTask);
  auto pack = sync_pack::read(R"({"tasks": [)" + task + "," + task + R"(], "deleted": [["t1", 7]]})");
  ASSERT_TRUE(pack) << pack.error().text();
  EXPECT_EQ(pack->tasks.size(), 2u);
  EXPECT_EQ(pack->deleted[0], (domain::Tombstone{"t1", 7}));
  EXPECT_TRUE(pack->members.empty());
}

TEST(SyncPackRead, ImportRoadAndPullRoadAgreeOnlyTheFramingDiffers) {
  const std::string body = R"({"tasks": [{"id": 1}]})";
  auto pulled = sync_pack::read(body);
  ASSERT_FALSE(pulled);
  // The column counts from one: the value 1 is the 19th character of the body.
  EXPECT_EQ(pulled.error().text(), "tasks[0].id: invalid type: integer `1`, expected a string at line 1 column 19");
  auto imported = extract::json_body<api::SyncPack>("application/json", body);
  ASSERT_FALSE(imported);
  // The import answers 422 and puts its own sentence in front, but the reader's text follows
  // unchanged, position included.
  EXPECT_EQ(imported.error(),
            (extract::Rejection{422, "Failed to deserialize the JSON body into the target type: " +
                                         pulled.error().text()}));
}

TEST(SyncPackWrite, ValueFormRoundTrips) {
  api::SyncPack pack;
  pack.tasks = {sync_pack::read(R"({"tasks": [)" + std::string(kTask) + "]}")->tasks[0]};
  pack.members = {{"m", "n", domain::MemberKind::Human, "c", true, false}};
  pack.deleted = {{"gone", 3}};
  json::Value v = json::to_value(pack);
  // These keys are no part of SyncPack. The reader skips them, which is why the pack read back can
  // equal the original.
  v.set("format", "tamrisk-sync").set("version", 1).set("exportedAt", 99);
  const std::string text = json::to_text(v);
  // The first 20 characters show that deleted sorts first and that a tombstone is written as an
  // array.
  EXPECT_EQ(text.substr(0, 20), R"({"deleted":[["gone",)");
  auto back = sync_pack::read(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, pack);
}

// Tasks with every optional field both set and unset, texts that need
// escapes or are not ASCII, and floats of the coordinates.
api::SyncPack rich_pack() {
  api::SyncPack pack;
  domain::Task bare = sync_pack::read(R"({"tasks": [)" + std::string(kTask) + "]}")->tasks[0];
  // Starts as a copy, so fields not set below, such as version and the creation time, keep the
  // values of the bare task.
  domain::Task full = bare;
  full.id = "t2";
  full.project_id = "p";
  full.title = "周会 \"draft\"\n\x01";
  full.note = "带上资料\t/";
  full.start_at = -5;
  full.end_at = 1'700'000'000'000;
  full.all_day = true;
  full.status = domain::TaskStatus::Done;
  full.kind = domain::TaskKind::Birthday;
  full.assignee_id = "m";
  full.participants = {"m", "n"};
  // Set but empty, which must not be written or read as unset.
  full.color = "";
  full.origin = domain::TaskOrigin::Agent;
  full.visibility = domain::Visibility::Shared;
  full.meeting_no = "1";
  full.meeting_url = "https://meet.example/1";
  full.place = "北京";
  full.lng = 116.310316;
  // Negative zero equals zero when compared as a number, so only the comparison of the texts can
  // notice a lost sign.
  full.lat = -0.0;
  full.recurring_rule = "FREQ=WEEKLY";
  full.recurrence_parent = "t1";
  full.recurrence_occurrence = 9;
  full.place_fuzzy = true;
  full.created_by = "u";
  pack.tasks = {bare, full};
  pack.members = {{"m", "Ann", domain::MemberKind::Human, "#48CA80", true, false},
                  {"n", "Bot", domain::MemberKind::Agent, "", false, true}};
  pack.deleted = {{"gone", 3}, {"gone too", -1}};
  return pack;
}

TEST(SyncPackWrite, TextIsTheValueFormWithTheWritersKeys) {
  const api::SyncPack pack = rich_pack();
  for (std::optional<std::string_view> device : {std::optional<std::string_view>("00ff00ff00ff00ff"),
                                                 std::optional<std::string_view>()}) {
    // The pack as it was always built: the value tree of the lists, the
    // writers' keys set beside them.
    json::Value tree = json::to_value(pack);
    // Without a device the key is left out altogether, not written as null.
    if (device) tree.set("deviceId", *device);
    tree.set("exportedAt", 1'765'000'000'000).set("format", "tamrisk-sync").set("version", 1);
    std::string text;
    // Adds to the end of the string it is given, so each round starts with an empty one.
    sync_pack::append_text(text, pack, device, 1'765'000'000'000);
    // The text must match the sorted tree byte for byte, so append_text has to put its own keys
    // between the lists: deviceId and exportedAt after deleted, version after tasks.
    EXPECT_EQ(text, json::to_text(tree));
    // The written text also goes through both readers, so the escapes, the negative times and the
    // coordinates are read back as well.
    expect_open_agrees(text);
  }
  // A task with every field set, then a bare one: nothing of the first may
  // stay behind in the second as the pull reads them.
  api::SyncPack reversed = pack;
  std::reverse(reversed.tasks.begin(), reversed.tasks.end());
  std::string reversed_text;
  sync_pack::append_text(reversed_text, reversed, std::nullopt, 1);
  expect_open_agrees(reversed_text);
  api::SyncPack one;
  one.tasks = {pack.tasks[0]};
  std::string text;
  sync_pack::append_text(text, one, "d", 7);
  // Spells out the whole text, so a change in both writers at once is noticed too. For the bare
  // task some unset fields appear as null, such as assigneeId and lat, while color, participants
  // and the creator have no key at all.
  EXPECT_EQ(text,
            R"({"deleted":[],"deviceId":"d","exportedAt":7,"format":"tamrisk-sync","members":[],)"
            R"("tasks":[{"allDay":false,"assigneeId":null,"createdAt":1,"endAt":null,"id":"t1",)"
            R"("kind":"task","lat":null,"lng":null,"meetingNo":null,"meetingUrl":null,"note":"",)"
            R"("origin":"me","place":null,"placeFuzzy":false,"projectId":null,"startAt":null,)"
            R"("status":"todo","title":"x","updatedAt":2,"version":1,"visibility":"private"}],)"
            R"("version":1})");
}

}  // namespace
}  // namespace tamrisk
