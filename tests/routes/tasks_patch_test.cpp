// The task patch with its version check and creator rule, and the
// detachment of one occurrence of a series, on the assembled router.
#include <gtest/gtest.h>

#include <functional>

#include "routes/tasks.h"
#include "support/task_api.h"

namespace tamrisk::routes {
namespace {

using domain::Visibility;
using testing::TaskApi;
using testing::TaskDraft;

constexpr int64_t kTen = 1'700'000'000'000;  // some 10:00
// Times are in milliseconds: 60 × 60 × 1000.
constexpr int64_t kHour = 3'600'000;

// Tests seed a row with put, change it through patch, and compare the answer with what stored
// reads back. A seeded task starts at version 1, which the version numbers below count from.
class TaskPatch : public TaskApi, public ::testing::Test {
 protected:
  server::Response patch(const std::string& id, const std::string& body, const std::string& token) {
    return call("PATCH", "/api/tasks/" + id, body, token);
  }
};

TEST_F(TaskPatch, FieldsAreStoredAsTheTableSays) {
  // One task serves all the cases, so changes pile up and order matters: the colour is set by one
  // case and cleared by the next.
  auto id = put(TaskDraft().titled("old").noted("keep").at(kTen, kTen + kHour));
  // version_step is how far the version must move. Place fields are accepted but ignored, and a
  // null note counts as not sent, so both give 0. An empty colour or a blank rule clears the field
  // and counts as a change. The rule is trimmed, but the title is stored with its spaces.
  struct Case {
    std::string body;
    std::function<void(const domain::Task&)> check;
    int64_t version_step;
  } cases[] = {
      {"{}", [](auto& t) { EXPECT_EQ(t.title, "old"); }, 0},
      {R"({"place":"Hangzhou","placeFuzzy":true})", [](auto& t) { EXPECT_FALSE(t.place); }, 0},
      {R"({"title":"  new  "})", [](auto& t) { EXPECT_EQ(t.title, "  new  "); }, 1},
      {R"({"note":null})", [](auto& t) { EXPECT_EQ(t.note, "keep"); }, 0},
      {R"({"color":"#fff"})", [](auto& t) { EXPECT_EQ(t.color, "#fff"); }, 1},
      {R"({"color":""})", [](auto& t) { EXPECT_FALSE(t.color); }, 1},
      {R"({"recurringRule":"  FREQ=DAILY \n"})", [](auto& t) { EXPECT_EQ(t.recurring_rule, "FREQ=DAILY"); }, 1},
      {R"({"recurringRule":"   "})", [](auto& t) { EXPECT_FALSE(t.recurring_rule); }, 1},
      {R"({"status":"review","kind":"call","allDay":true})",
       [](auto& t) {
         EXPECT_EQ(t.status, domain::TaskStatus::Review);
         EXPECT_EQ(t.kind, domain::TaskKind::Call);
         EXPECT_TRUE(t.all_day);
       },
       1},
      {R"({"startAt":1700000000000,"endAt":1700000000000})", [](auto& t) { EXPECT_EQ(t.end_at, kTen); }, 1},
  };
  for (const auto& c : cases) {
    // Read afresh for each case, since earlier ones have already moved the version.
    const int64_t before = stored(id)->version;
    auto r = patch(id, c.body, bob);  // not the creator: these fields are anyone's
    ASSERT_EQ(r.status, 200) << c.body << " → " << r.body;
    auto task = task_of(r);
    c.check(task);
    EXPECT_EQ(task.version, before + c.version_step) << c.body;
    EXPECT_EQ(stored(id), task) << c.body;
  }
  // A cleared colour is left out of the answer altogether, not sent as null or an empty string.
  auto r = patch(id, R"({"color":""})", bob);
  EXPECT_EQ(r.body.find("\"color\""), std::string::npos);
}

TEST_F(TaskPatch, RefusalsChangeNothing) {
  add_member("m1");
  auto id = put(TaskDraft().titled("kept").at(kTen, kTen + kHour).made_by(alice_id()).with({"m1"}));
  // A snapshot of the whole row; as no case may change it, the same one serves them all.
  const domain::Task before = *stored(id);
  // A single time is checked against the stored other one: the first start lies far beyond the
  // stored end, and an endAt of 1 lies before the stored start. Valid fields sent beside a bad one
  // are dropped with it. A baseVersion of 0 is compared like any other number, not taken as
  // absent. An empty error means only the status is checked.
  struct Case {
    std::string body;
    int status;
    std::string error;
  } cases[] = {
      {R"({"startAt":1700000000000000})", 400, "结束时间早于开始时间"},
      {R"({"title":"","participants":[]})", 400, "标题不能为空"},
      {R"({"title":"x","participants":["m1","ghost"]})", 400, "成员不存在：ghost"},
      {R"({"assigneeId":"nobody","note":"n"})", 400, "成员不存在：nobody"},
      {R"({"meetingUrl":"https://m","baseVersion":7})", 409,
       "这一版已经被别人改过了（你手上是 v7，现在是 v1）。当前内容：（空）"},
      {R"({"participants":[],"baseVersion":0})", 409,
       "这一版已经被别人改过了（你手上是 v0，现在是 v1）。当前内容：（空）"},
      {R"({"status":"done","endAt":1})", 400, "结束时间早于开始时间"},
      {R"({"kind":"party"})", 422, ""},
  };
  for (const auto& c : cases) {
    auto r = patch(id, c.body, alice);
    EXPECT_EQ(r.status, c.status) << c.body << " → " << r.body;
    if (!c.error.empty()) {
      EXPECT_EQ(error_of(r), c.error) << c.body;
    }
    EXPECT_EQ(stored(id), before) << c.body;
  }
}

TEST_F(TaskPatch, VisibilityAndParticipantsAreTheCreatorsAlone) {
  add_member("m1");
  // The rule follows the fields sent, not the role: the owner is refused on bob's task, while bob
  // may change the title of alice's. A task with no creator is open to whoever can see it.
  struct Case {
    std::string body;
    std::optional<std::string> creator;
    std::string caller;
    int status;
  } cases[] = {
      {R"({"participants":[]})", "alice", "bob", 403},
      {R"({"visibility":"private"})", "alice", "bob", 403},
      {R"({"visibility":"public","title":"t2"})", "bob", "alice", 403},  // the owner too
      {R"({"title":"t2"})", "alice", "bob", 200},
      {R"({"participants":[]})", "alice", "alice", 200},
      {R"({"visibility":"private"})", std::nullopt, "bob", 200},
  };
  for (const auto& c : cases) {
    std::optional<std::string> creator;
    // The table names people by word because their ids exist only once the fixture has signed them
    // up.
    if (c.creator) creator = *c.creator == "alice" ? alice_id() : bob_id();
    auto id = put(TaskDraft().made_by(creator).with({"m1"}));
    const domain::Task before = *stored(id);
    auto r = patch(id, c.body, c.caller == "alice" ? alice : bob);
    EXPECT_EQ(r.status, c.status) << c.body << " by " << c.caller;
    if (c.status == 403) {
      EXPECT_EQ(error_of(r), "只有创建人能改这条活动的可见性或参与者");
      // The whole row is compared, so the title sent along with the visibility must not have been
      // stored either.
      EXPECT_EQ(stored(id), before);
    }
  }
}

TEST_F(TaskPatch, ParticipantsAloneKeepVersionAndUpdatedAt) {
  add_member("m1");
  add_member("m2");
  auto id = put(TaskDraft().made_by(alice_id()).with({"m1"}));
  auto r = patch(id, R"({"participants":["m2","m1"]})", alice);
  ASSERT_EQ(r.status, 200) << r.body;
  auto task = task_of(r);
  // Sent as m2, m1 and answered as m1, m2: the order of the request is not kept.
  EXPECT_EQ(task.participants, (std::vector<std::string>{"m1", "m2"}));
  EXPECT_EQ(task.version, 1);
  // Still the seeded value of 1; a patch that stamped the clock would give a far larger number.
  EXPECT_EQ(task.updated_at, 1);
  task = task_of(patch(id, R"({"participants":[]})", alice));
  EXPECT_TRUE(task.participants.empty());
  EXPECT_EQ(task.version, 1);
}

TEST_F(TaskPatch, BaseVersionGuardsAgainstLostUpdates) {
  // Version 1, then two patches without baseVersion, which skip the check, make it 3. The patch
  // based on 3 succeeds and makes 4, so a second one based on 3 is stale and gets 409.
  auto id = put(TaskDraft().noted("  draft \n"));
  ASSERT_EQ(patch(id, R"({"title":"a"})", bob).status, 200);
  ASSERT_EQ(patch(id, R"({"title":"b"})", bob).status, 200);
  auto r = patch(id, R"({"title":"c","baseVersion":3})", alice);
  ASSERT_EQ(r.status, 200) << r.body;
  EXPECT_EQ(task_of(r).version, 4);
  r = patch(id, R"({"title":"d","baseVersion":3})", alice);
  EXPECT_EQ(r.status, 409);
  // The conflict text quotes the current note, trimmed: "  draft \n" shows as draft. An empty note
  // shows as （空）, as in the refusals above.
  EXPECT_EQ(error_of(r), "这一版已经被别人改过了（你手上是 v3，现在是 v4）。当前内容：draft");
  EXPECT_EQ(stored(id)->title, "c");
}

TEST_F(TaskPatch, MeetingFieldsAddOneVersionOfTheirOwn) {
  auto id = put(TaskDraft());
  auto r = patch(id, R"({"meetingUrl":"https://meet/1"})", bob);
  ASSERT_EQ(r.status, 200) << r.body;
  auto task = task_of(r);
  EXPECT_EQ(task.meeting_url, "https://meet/1");
  // Sending one meeting field on a task that had neither stores the other as an empty string, and
  // the answer carries it.
  EXPECT_EQ(task.meeting_no, "");
  EXPECT_NE(r.body.find(R"("meetingNo":"")"), std::string::npos);
  EXPECT_EQ(task.version, 2);
  task = task_of(patch(id, R"({"meetingNo":"123"})", bob));
  EXPECT_EQ(task.meeting_url, "https://meet/1");  // the stored one stays
  EXPECT_EQ(task.meeting_no, "123");
  EXPECT_EQ(task.version, 3);
  // With the version the sender saw, a meeting and a field change both land.
  r = patch(id, R"({"meetingNo":"456","title":"synced","baseVersion":3})", bob);
  ASSERT_EQ(r.status, 200) << r.body;
  task = task_of(r);
  EXPECT_EQ(task.meeting_no, "456");
  EXPECT_EQ(task.title, "synced");
  // One step for the meeting and one for the title: 3 becomes 5. The base is compared with the
  // version before either step, or the second write would conflict with the first.
  EXPECT_EQ(task.version, 5);
  task = task_of(patch(id, R"({"meetingUrl":"u","baseVersion":5})", bob));
  EXPECT_EQ(task.version, 6);
}

TEST_F(TaskPatch, HiddenOrMissingTasksAreNotFound) {
  auto hidden = put(TaskDraft().seen(Visibility::Private).made_by(alice_id()));
  auto gone = put(TaskDraft());
  ASSERT_EQ(call("DELETE", "/api/tasks/" + gone, {}, bob).status, 200);
  // All three must look alike to bob, down to the wording, so a private task is not given away.
  for (const std::string& id : {hidden, gone, std::string("no-such-id")}) {
    auto r = patch(id, R"({"title":"x"})", bob);
    EXPECT_EQ(r.status, 404) << id;
    EXPECT_EQ(error_of(r), "任务不存在：" + id);
  }
  EXPECT_EQ(patch(hidden, R"({"title":"mine"})", alice).status, 200);
}

// Detaching makes a separate task for one occurrence and records that instant as an exception of
// the series. The tests check both sides: the copy through the answer, the exceptions by counting
// their rows.
class Detach : public TaskApi, public ::testing::Test {
 protected:
  server::Response detach(const std::string& id, int64_t start, const std::string& token) {
    return call("POST", "/api/tasks/" + id + "/detach", R"({"startAt":)" + std::to_string(start) + "}",
                token);
  }
  // Counts in the table itself, since the series row looks the same before and after a detach. The
  // statement is declared after the connection and so is destroyed first, before the connection is
  // given back.
  int64_t exception_rows(const std::string& id) {
    auto conn = db.read();
    auto stmt = sqlite::Statement::prepare(conn.conn(),
                                           "SELECT COUNT(*) FROM recurrence_exception WHERE task_id = ?1")
                    .value();
    EXPECT_TRUE(stmt.bind(1, id).has_value());
    EXPECT_TRUE(stmt.step().value());
    return stmt.get_i64(0).value();
  }
};

TEST_F(Detach, CopyStandsForOneOccurrence) {
  add_member("m1");
  auto series = put(TaskDraft()
                        .titled("standup")
                        .noted("daily")
                        .at(kTen, kTen + kHour)
                        .made_by(alice_id())
                        .repeating("FREQ=DAILY")
                        .with({"m1"}));
  {
    // Gives the series a meeting and a place, so that finding them absent from the copy proves
    // they were left out. The block ends before detach needs the write connection.
    auto conn = db.write();
    ASSERT_TRUE(tasks::set_meeting(conn, series, "m-no", "m-url").has_value());
    ASSERT_TRUE(tasks::set_place(conn, series, "Hangzhou", 120.1, 30.2, true).has_value());
  }
  // Taken after the meeting and place are set; an earlier snapshot would differ from the series
  // for that reason alone.
  const domain::Task before = *stored(series);
  // Three days of 86,400,000 ms after the first start, so an instant the daily rule does produce.
  const int64_t occurrence = kTen + 3 * 86'400'000;
  auto r = detach(series, occurrence, bob);  // anyone who sees it, not only the creator
  ASSERT_EQ(r.status, 200) << r.body;
  auto copy = task_of(r);
  EXPECT_NE(copy.id, series);
  EXPECT_EQ(copy.start_at, occurrence);
  // The copy keeps the length of the series, one hour, counted from its own start.
  EXPECT_EQ(copy.end_at, occurrence + kHour);
  EXPECT_EQ(copy.recurrence_parent, series);
  EXPECT_EQ(copy.recurrence_occurrence, occurrence);
  // Without a rule the copy is a plain task, and detaching it in turn is refused.
  EXPECT_EQ(r.body.find("recurringRule"), std::string::npos);
  EXPECT_EQ(copy.version, 1);
  // Bob detached it, but the copy belongs to the creator of the series, who thus keeps the say
  // over its visibility and participants.
  EXPECT_EQ(copy.created_by, alice_id());
  EXPECT_EQ(copy.title, "standup");
  EXPECT_EQ(copy.note, "daily");
  EXPECT_EQ(copy.participants, std::vector<std::string>{"m1"});
  EXPECT_FALSE(copy.meeting_no || copy.meeting_url || copy.place || copy.lng || copy.lat);
  EXPECT_FALSE(copy.place_fuzzy);
  EXPECT_EQ(stored(copy.id), copy);
  // The series row stays as it was, version included; the detached instant is recorded only in
  // recurrence_exception.
  EXPECT_EQ(stored(series), before);
  EXPECT_EQ(exception_rows(series), 1);

  auto again = detach(series, occurrence, bob);
  ASSERT_EQ(again.status, 200);
  // Repeating the request makes another copy, but the exception for that instant is kept once, so
  // the count stays at 1.
  EXPECT_NE(task_of(again).id, copy.id);
  EXPECT_EQ(exception_rows(series), 1);
  // Any instant is taken, also one the rule never produces.
  EXPECT_EQ(detach(series, kTen + 17, bob).status, 200);
  EXPECT_EQ(exception_rows(series), 2);
}

TEST_F(Detach, SeriesWithoutEndGivesACopyOfNoLength) {
  auto series = put(TaskDraft().at(kTen).repeating("FREQ=WEEKLY"));
  auto copy = task_of(detach(series, kTen + 7 * 86'400'000, alice));
  // With no end there is no length to carry over, so the copy ends when it starts.
  EXPECT_EQ(copy.end_at, copy.start_at);
}

TEST_F(Detach, RefusedUnlessAVisibleSeries) {
  auto plain = put(TaskDraft().at(kTen));
  auto series = put(TaskDraft().at(kTen).repeating("FREQ=DAILY"));
  auto hidden = put(TaskDraft().seen(Visibility::Private).made_by(alice_id()).repeating("FREQ=DAILY"));
  // A detached copy serves as a refused case of its own: it points to a series but has no rule.
  auto copy = task_of(detach(series, kTen + 86'400'000, bob)).id;
  struct Case {
    std::string id;
    int status;
    std::string error;
  } cases[] = {
      {plain, 400, "它不是重复活动"},
      {copy, 400, "它不是重复活动"},
      {hidden, 404, "任务不存在：" + hidden},
      {"nope", 404, "任务不存在：nope"},
  };
  for (const auto& c : cases) {
    auto r = detach(c.id, kTen, bob);
    EXPECT_EQ(r.status, c.status) << c.id;
    EXPECT_EQ(error_of(r), c.error);
  }
  // The series is visible and repeating, so the 422 can only come from the missing startAt.
  auto no_start = call("POST", "/api/tasks/" + series + "/detach", "{}", bob);
  EXPECT_EQ(no_start.status, 422);
  // Counts can't be negative, so a sum of 0 means that neither refused task gained a row.
  EXPECT_EQ(exception_rows(plain) + exception_rows(hidden), 0);
}

}  // namespace
}  // namespace tamrisk::routes
