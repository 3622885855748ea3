/*
 * Checks the task store through its public calls on a fresh store with a clock set by hand: writes
 * and the version they raise, range and series reads, what runs now, search and the agenda. Rows
 * come from the fixture's builders, or from raw SQL where a test needs a state the calls do not
 * produce. The larger reads are compared with a plain reference statement over the same rows, and
 * their query plans or step counts are checked as well, so a change must keep both the answers and
 * the indexes they come from. Tests of listings and of the text index first run the fill or index
 * step that the writer would run later.
 */
#include "store/tasks.h"

#include <algorithm>
#include <climits>

#include "domain/recurrence.h"
#include "domain/validate_text.h"
#include "store/task_text.h"
#include "store/task_series.h"
#include "tasks_fixture.h"

namespace tamrisk::testing {
namespace {

using domain::Task;
using domain::TaskPatch;
using tasks::PatchOutcome;

class TasksTest : public StoreTest {};

// The whole record is compared, so a field added to Task is covered as soon as it is set here. The
// title keeps its outer spaces, and a recurrence_parent that names no stored task is accepted.
// Only insert_keeping_place stores the place along with the rest.
TEST_F(TasksTest, InsertWritesTheRecordButNotPlaceOrMeeting) {
  add_member("m1");
  Task t = make_task("t1", "  周会  ", kNow, kNow + kHourMs);
  t.note = "议程";
  t.all_day = true;
  t.status = domain::TaskStatus::Review;
  t.kind = domain::TaskKind::Meeting;
  t.assignee_id = "m1";
  t.color = "#ff0000";
  t.origin = domain::TaskOrigin::Agent;
  t.visibility = domain::Visibility::Public;
  t.version = 3;
  t.recurring_rule = "FREQ=WEEKLY";
  t.recurrence_parent = "series";
  t.recurrence_occurrence = kNow - kDayMs;
  t.created_by = "u1";
  t.meeting_no = "123";
  t.place = "北京";
  t.lng = 116.4;
  t.place_fuzzy = true;
  add_task(t);

  Task expected = t;
  expected.meeting_no.reset();
  expected.place.reset();
  expected.lng.reset();
  expected.place_fuzzy = false;
  EXPECT_EQ(get_task("t1"), expected);

  Task agent = make_task("t2", "拜访");
  agent.place = "上海";
  ASSERT_TRUE(tasks::insert_keeping_place(conn, agent));
  EXPECT_EQ(get_task("t2").place, "上海");
}

// A title of spaces, tabs and the ideographic space U+3000 counts as empty, and an end of 9 lies
// before a start of 10. Both are refused with a domain error before a row is written, as the count
// of 0 shows. A second insert of the id "c" fails too, with the general insert message.
TEST_F(TasksTest, InsertChecksTitleAndRange) {
  struct Case {
    Task task;
    const char* message;
  };
  const Case cases[] = {
      {make_task("a", " \t\u3000"), "标题不能为空"},
      {make_task("b", "ok", 10, 9), "结束时间早于开始时间"},
  };
  for (const Case& c : cases) {
    auto inserted = tasks::insert(conn, c.task);
    ASSERT_FALSE(inserted);
    ASSERT_NE(inserted.error().find_domain(), nullptr);
    EXPECT_EQ(inserted.error().find_domain()->message, c.message);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM task"), 0);
  add_task(make_task("c"));
  auto again = tasks::insert(conn, make_task("c"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().short_text(), "插入任务失败");
}

// A patch that carries a base_version applies only when it equals the stored version. With 4
// stored, a base of 3 gives Conflict together with the current task and changes nothing, while a
// base of 4 writes the title and raises the version to 5.
TEST_F(TasksTest, PatchVersionCheck) {
  add_task(make_task("t", "a"));
  exec("UPDATE task SET version = 4 WHERE id = 't'");

  TaskPatch stale;
  stale.title = "b";
  stale.base_version = 3;
  auto conflict = tasks::patch(conn, "t", stale);
  ASSERT_TRUE(conflict);
  EXPECT_EQ(conflict->outcome, PatchOutcome::Conflict);
  EXPECT_EQ(conflict->task->version, 4);
  EXPECT_EQ(get_task("t").title, "a");

  set_now(kNow + 5);
  TaskPatch fresh = stale;
  fresh.base_version = 4;
  auto updated = tasks::patch(conn, "t", fresh);
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->outcome, PatchOutcome::Updated);
  EXPECT_EQ(updated->task->title, "b");
  EXPECT_EQ(updated->task->version, 5);
  EXPECT_EQ(updated->task->updated_at, kNow + 5);

  // A patch that sets no field still reports Updated, but nothing is written: the version stays at
  // 5, with or without a base_version.
  for (TaskPatch nothing : {TaskPatch{}, patch_with([](domain::TaskPatch& p) { p.base_version = 5; })}) {
    auto same = tasks::patch(conn, "t", nothing);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->outcome, PatchOutcome::Updated);
    EXPECT_EQ(same->task->version, 5);
  }
  // patch_opt has no separate answer for a conflict. The stale base of 3 against version 5 gives
  // nullopt, the same as a task that is not found.
  EXPECT_EQ(tasks::patch_opt(conn, "t", stale).value(), std::nullopt);
}

TEST_F(TasksTest, PatchOutcomesAndChecks) {
  add_task(make_task("t", "a", 100, 200));
  add_task(make_task("gone"));
  ASSERT_TRUE(tasks::soft_delete(conn, "gone"));

  // The title is checked before the task is looked up, so a blank title on an unknown id is a
  // domain error and not NotFound.
  TaskPatch blank;
  blank.title = "  ";
  auto refused = tasks::patch(conn, "missing", blank);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().find_domain()->message, "标题不能为空");

  for (const char* id : {"missing", "gone"}) {
    auto result = tasks::patch(conn, id, patch_with([](domain::TaskPatch& p) { p.note = "x"; }));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->outcome, PatchOutcome::NotFound) << id;
    EXPECT_EQ(tasks::patch_opt(conn, id, patch_with([](domain::TaskPatch& p) { p.note = "x"; })).value(), std::nullopt);
  }

  // The range is checked on the merged task: the patch gives only an end of 50, which is compared
  // with the stored start of 100.
  auto backwards = tasks::patch(conn, "t", patch_with([](domain::TaskPatch& p) { p.end_at = 50; }));
  ASSERT_FALSE(backwards);
  EXPECT_EQ(backwards.error().find_domain()->message, "结束时间早于开始时间");
  // Start and end are taken together before the check. The new start of 300 lies after the stored
  // end of 200, yet the patch is accepted because its own end is 300 too, and a length of zero is
  // allowed.
  auto zero_length = tasks::patch(conn, "t", patch_with([](domain::TaskPatch& p) { p.start_at = 300; p.end_at = 300; }));
  ASSERT_TRUE(zero_length);
  EXPECT_EQ(zero_length->task->start_at, 300);
}

// Blank text is treated differently from field to field: a blank rule clears the rule, a colour of
// one space is kept as it is, and only an empty colour clears it. The title is stored with its
// padding, while a rule is trimmed.
TEST_F(TasksTest, PatchFieldRules) {
  add_member("m1");
  Task t = make_task("t", "a");
  t.color = "#111111";
  t.recurring_rule = "FREQ=DAILY";
  add_task(t);

  TaskPatch p;
  p.title = "  padded  ";
  p.recurring_rule = "   ";
  p.color = " ";
  p.status = domain::TaskStatus::Done;
  p.kind = domain::TaskKind::Call;
  p.visibility = domain::Visibility::Shared;
  p.assignee_id = "m1";
  p.all_day = true;
  // patch leaves the place and the meeting number alone even when they are set. The place is
  // written only through patch_opt, as the call with a place further down shows.
  p.place = "ignored by patch";
  p.meeting_no = "ignored";
  ASSERT_TRUE(tasks::patch(conn, "t", p));
  Task after = get_task("t");
  EXPECT_EQ(after.title, "  padded  ");
  EXPECT_EQ(after.recurring_rule, std::nullopt);
  EXPECT_EQ(after.color, " ");
  EXPECT_EQ(after.status, domain::TaskStatus::Done);
  EXPECT_EQ(after.kind, domain::TaskKind::Call);
  EXPECT_EQ(after.visibility, domain::Visibility::Shared);
  EXPECT_EQ(after.assignee_id, "m1");
  EXPECT_TRUE(after.all_day);
  EXPECT_EQ(after.place, std::nullopt);
  EXPECT_EQ(after.meeting_no, std::nullopt);

  ASSERT_TRUE(tasks::patch(conn, "t", patch_with([](domain::TaskPatch& p) { p.recurring_rule = " FREQ=WEEKLY "; p.color = ""; })));
  EXPECT_EQ(get_task("t").color, std::nullopt);
  EXPECT_EQ(get_task("t").recurring_rule, "FREQ=WEEKLY");

  auto placed = tasks::patch_opt(conn, "t", patch_with([](domain::TaskPatch& p) { p.place = "杭州"; }));
  ASSERT_TRUE(placed && *placed);
  EXPECT_EQ((*placed)->place, "杭州");

  auto unknown = tasks::patch(conn, "t", patch_with([](domain::TaskPatch& p) { p.assignee_id = ""; }));
  EXPECT_FALSE(unknown);  // the foreign key refuses an assignee that is no member
}

// The version counts every write here: 1 as inserted, 2 after the reserve id, 3 after the
// deletion. The second deletion answers false and adds nothing. The tombstone carries the time the
// clock showed at the deletion.
TEST_F(TasksTest, SoftDeleteAndWhatStillReadsIt) {
  add_task(make_task("t"));
  ASSERT_TRUE(tasks::set_reserve_id(conn, "t", "r-1"));
  set_now(kNow + 7);
  EXPECT_EQ(tasks::soft_delete(conn, "t").value(), true);
  EXPECT_EQ(tasks::soft_delete(conn, "t").value(), false);
  EXPECT_EQ(count("SELECT version FROM task WHERE id = 't'"), 3);
  EXPECT_EQ(tasks::get(conn, "t").value(), std::nullopt);
  EXPECT_TRUE(tasks::is_deleted(conn, "t").value());
  EXPECT_FALSE(tasks::is_deleted(conn, "nope").value());
  // The reserve id can still be read after the deletion, when get no longer finds the task.
  EXPECT_EQ(tasks::reserve_id(conn, "t").value(), "r-1");
  EXPECT_EQ(tasks::list_tombstones(conn).value(), (std::vector<domain::Tombstone>{{"t", kNow + 7}}));
}

TEST_F(TasksTest, Setters) {
  add_task(make_task("t"));
  // An empty meeting number is stored as an empty string and not as null, unlike the reserve id,
  // where a blank value clears it.
  ASSERT_TRUE(tasks::set_meeting(conn, "t", "", "https://meet"));
  ASSERT_TRUE(tasks::set_place(conn, "t", "西湖", 120.1, 30.2, true));
  Task t = get_task("t");
  EXPECT_EQ(t.meeting_no, "");
  EXPECT_EQ(t.meeting_url, "https://meet");
  EXPECT_EQ(t.place, "西湖");
  EXPECT_EQ(t.lng, 120.1);
  EXPECT_TRUE(t.place_fuzzy);
  EXPECT_EQ(t.version, 3);
  ASSERT_TRUE(tasks::set_reserve_id(conn, "t", " "));
  EXPECT_EQ(tasks::reserve_id(conn, "t").value(), std::nullopt);

  ASSERT_TRUE(tasks::soft_delete(conn, "t"));
  // A setter on a deleted task is an error that names the id. It does not pass silently as a write
  // to no row.
  auto missing = tasks::set_place(conn, "t", "x", 0, 0, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().full_text(), "活动不存在：t");
}

TEST_F(TasksTest, Participants) {
  for (const char* m : {"a", "b", "c"}) add_member(m);
  add_task(make_task("t"));
  // The empty id is dropped and the repeated "a" is kept once, so the four names give two
  // participants.
  ASSERT_TRUE(tasks::set_participants(conn, "t", {"a", "", "a", "b"}));
  auto ps = get_task("t").participants;
  std::sort(ps.begin(), ps.end());
  EXPECT_EQ(ps, (std::vector<std::string>{"a", "b"}));

  // "c" is a member and "nobody" is not. The whole call is refused and the earlier a and b stay,
  // so the old set must not be lost when a new name fails.
  auto refused = tasks::set_participants(conn, "t", {"c", "nobody"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(get_task("t").participants.size(), 2u);  // all or nothing

  ASSERT_TRUE(tasks::set_participants(conn, "t", {}));
  EXPECT_TRUE(get_task("t").participants.empty());
  EXPECT_EQ(get_task("t").version, 1);  // participants leave the version alone
}

// The invitation answers add their member inside the transaction that also
// decides the invitation: the addition is part of it, and undone with it.
TEST_F(TasksTest, AddParticipantWritesInsideTheCallersTransaction) {
  for (const char* m : {"a", "b"}) add_member(m);
  add_task(make_task("t"));
  ASSERT_TRUE(tasks::set_participants(conn, "t", {"a"}));
  {
    auto tx = sqlite::Transaction::begin(conn.conn());
    ASSERT_TRUE(tx);
    // Adding someone who is already there succeeds and changes nothing, whether they were added in
    // this transaction ("b" twice) or before it ("a"). An unknown task is no error either, as the
    // call below shows.
    for (const char* m : {"b", "b", "a"}) {
      auto added = tasks::add_participant(conn, "t", m);
      ASSERT_TRUE(added) << m << ": " << added.error().full_text();
    }
    auto ps = get_task("t").participants;
    std::sort(ps.begin(), ps.end());
    EXPECT_EQ(ps, (std::vector<std::string>{"a", "b"}));
    ASSERT_TRUE(tasks::add_participant(conn, "missing", "a"));
  }
  // The transaction went out of scope without a commit, which rolled it back, so "b" is gone again
  // and only the participant set before it remains.
  EXPECT_EQ(get_task("t").participants, (std::vector<std::string>{"a"}));
}

TEST_F(TasksTest, ParticipantsLoadAcrossBatches) {
  add_member("m");
  exec("BEGIN");
  // Each task starts one millisecond after the one before, so the position in the list equals i,
  // and the even positions are those that got a participant. One transaction around the loop
  // spares a commit for each of the 401 rows.
  for (int i = 0; i < 401; ++i) {
    add_task(make_task(fmt::format("t{:03}", i), "x", kNow + i));
    if (i % 2 == 0) {
      ASSERT_TRUE(tasks::replace_participants(conn, fmt::format("t{:03}", i), {"m"}));
    }
  }
  exec("COMMIT");
  // A limit of -1 means no limit, as in SQLite's LIMIT.
  auto all = tasks::list_by_start(conn, -1);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 401u);
  for (size_t i = 0; i < all->size(); ++i)
    EXPECT_EQ((*all)[i].participants.size(), i % 2 == 0 ? 1u : 0u) << i;
}

// The range is half open and a task without an end counts as half an hour long. "open-20"
// therefore runs until ten minutes after `from` and is listed, while "open-30" ends exactly at
// `from` and is not. Ending at `from` or starting at `to` is outside, and unscheduled and deleted
// tasks never appear.
TEST_F(TasksTest, ListRangeEdges) {
  const int64_t from = kNow, to = kNow + 8 * kHourMs;
  add_task(make_task("open-20", "x", from - 20 * kMinuteMs));
  add_task(make_task("open-30", "x", from - 30 * kMinuteMs));
  add_task(make_task("ends-at-from", "x", from - kHourMs, from));
  add_task(make_task("starts-at-to", "x", to, to + kHourMs));
  add_task(make_task("unscheduled"));
  add_task(make_task("inside", "x", from + kHourMs, from + 2 * kHourMs));
  add_task(make_task("deleted", "x", from + kHourMs, from + 2 * kHourMs));
  ASSERT_TRUE(tasks::soft_delete(conn, "deleted"));
  auto listed = tasks::list_range(conn, from, to);
  ASSERT_TRUE(listed);
  std::vector<std::string> ids;
  for (const Task& t : *listed) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"open-20", "inside"}));
}

// The overlap condition itself, read the plain way: every live timed task, in
// start order, ties in the order the rows were written.
std::vector<std::string> overlapping_ids(pool::PooledConn& conn, int64_t from, int64_t to) {
  // NOT INDEXED makes SQLite read the table itself, so the reference does not lean on the indexes
  // being tested. The 1800000 is the half hour given to a task without an end, and rowid settles
  // equal starts.
  auto stmt = sqlite::Statement::prepare(
      conn.conn(),
      "SELECT id FROM task NOT INDEXED WHERE deleted_at IS NULL AND start_at IS NOT NULL AND "
      "start_at < ?2 AND COALESCE(end_at, start_at + 1800000) > ?1 ORDER BY start_at, rowid");
  EXPECT_TRUE(stmt && stmt->bind_all(from, to));
  std::vector<std::string> ids;
  while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->get_text(0).value());
  return ids;
}

// A task's participants, read the plain way: in the members' order.
std::vector<std::string> members_of(pool::PooledConn& conn, const std::string& task_id) {
  auto stmt = sqlite::Statement::prepare(
      conn.conn(), "SELECT member_id FROM task_participant WHERE task_id = ?1 ORDER BY member_id");
  EXPECT_TRUE(stmt && stmt->bind_all(task_id));
  std::vector<std::string> members;
  while (stmt && stmt->step().value_or(false)) members.push_back(stmt->get_text(0).value());
  return members;
}

std::vector<std::string> ids_of(const std::vector<Task>& listed) {
  std::vector<std::string> ids;
  for (const Task& t : listed) ids.push_back(t.id);
  return ids;
}

TEST_F(TasksTest, ListRangeFindsEveryOverlapWhateverItsLength) {
  // Spans at and just past each length the range query reads by, ending
  // right after `from` (listed) or right at it (not); ties of start; a task
  // without an end; one whose end precedes its start, as an import may write.
  const int64_t from = kNow, to = kNow + 30 * kDayMs;
  // The spans come in pairs, a limit and one millisecond more, so that a task of each length falls
  // on either side of the bound between two length classes. The last, 5000 days, belongs to the
  // class without a limit.
  const std::vector<int64_t> spans = {0,          kMinuteMs,   kHourMs,         kHourMs + 1,
                                      kDayMs,     kDayMs + 1,  7 * kDayMs,      7 * kDayMs + 1,
                                      31 * kDayMs, 31 * kDayMs + 1, 366 * kDayMs, 366 * kDayMs + 1,
                                      5000 * kDayMs};
  int n = 0;
  for (int64_t span : spans) {
    // For every span "in-" ends one millisecond after `from` and "out-" exactly at it, so only the
    // first overlaps. With span 0 the "in-" task starts and ends at `from` + 1. The "tie-" tasks
    // share one start and must come back in the order they were written.
    add_task(make_task("in-" + std::to_string(n), "x", from + 1 - span, from + 1));
    add_task(make_task("out-" + std::to_string(n), "x", from - span, from));
    add_task(make_task("tie-" + std::to_string(n), "x", from + kHourMs, from + kHourMs + span));
    ++n;
  }
  add_task(make_task("open-end", "x", from - 29 * kMinuteMs));
  // Written by SQL because tasks::insert refuses an end before the start. It starts two hours into
  // the range and ends one hour into it, which still meets the condition of starting before `to`
  // and ending after `from`.
  exec("INSERT INTO task (id, title, status, origin, created_at, updated_at, start_at, end_at) "
       "VALUES ('backwards', 'x', 'todo', 'me', 0, 0, " + std::to_string(from + 2 * kHourMs) + ", " +
       std::to_string(from + kHourMs) + ")");
  // Pseudo-random tasks around the range, so that each length class holds
  // rows on both sides of its bound.
  for (const char* member : {"p1", "p2", "p3"}) add_member(member);
  uint64_t seed = 7;
  // The seed is fixed and unsigned arithmetic wraps, so every run makes the same 300 tasks. Starts
  // are spread from 400 days before `from` to 400 days after it.
  for (int i = 0; i < 300; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const int64_t start = from - 400 * kDayMs + static_cast<int64_t>((seed >> 20) % (800 * kDayMs));
    // Up to 999 milliseconds are added to a span, which moves many tasks just over the limit of
    // their length class.
    const int64_t span = spans[(seed >> 8) % spans.size()] + static_cast<int64_t>(seed % 1000);
    add_task(make_task("r-" + std::to_string(i), "x", start, start + span));
    // Participants on tasks of every length class, given out of order.
    if (i % 3 == 0) {
      // The ids are given as p2, p1, while the reference reads them in the members' order, so the
      // range must return them sorted and not as given.
      ASSERT_TRUE(tasks::replace_participants(conn, "r-" + std::to_string(i), {"p2", "p1"}));
    } else if (i % 3 == 1) {
      ASSERT_TRUE(tasks::replace_participants(conn, "r-" + std::to_string(i), {"p3"}));
    }
  }

  // The extreme bounds would overflow if the query subtracted a length from them unchecked. The
  // empty range {from, from} still lists the tasks that started before `from` and end after it, as
  // the reference does.
  for (auto [a, b] : std::vector<std::pair<int64_t, int64_t>>{
           {from, to}, {from - 3 * kDayMs, from + kHourMs}, {from + 40 * kDayMs, from + 41 * kDayMs},
           {INT64_MIN, INT64_MAX}, {INT64_MIN, from}, {from, from}}) {
    auto listed = tasks::list_range(conn, a, b);
    ASSERT_TRUE(listed) << listed.error().full_text();
    EXPECT_EQ(ids_of(*listed), overlapping_ids(conn, a, b)) << a << ".." << b;
    for (const Task& t : *listed)
      EXPECT_EQ(t.participants, members_of(conn, t.id)) << t.id;
  }
  auto month = tasks::list_range(conn, from, to);
  ASSERT_TRUE(month);
  const std::vector<std::string> listed = ids_of(*month);
  for (int i = 0; i < n; ++i) {
    // The numbers in the ids are positions in `spans`, so a failure can name the length concerned.
    // This check rests on the ids alone and would hold even if the reference statement were wrong.
    EXPECT_NE(std::ranges::find(listed, "in-" + std::to_string(i)), listed.end()) << spans[i];
    EXPECT_EQ(std::ranges::find(listed, "out-" + std::to_string(i)), listed.end()) << spans[i];
  }
  EXPECT_NE(std::ranges::find(listed, "backwards"), listed.end());
  EXPECT_NE(std::ranges::find(listed, "open-end"), listed.end());
}

// Thirteen plans are six length classes with two statements each, rows and participants, and one
// statement for the series. A new length class, or a statement split in two, changes this count
// and must be matched here.
TEST_F(TasksTest, RangeAndSeriesReadThroughTheirIndexes) {
  std::vector<std::string> plans = plans_of(conn, [&] {
    EXPECT_TRUE(tasks::list_range(conn, kNow, kNow + kDayMs));
    EXPECT_TRUE(tasks::list_series_before(conn, kNow));
  });
  // The range's statements (per length class, one of its rows and one of
  // their participants; the class longer than any limit finds its rows by
  // their end, once for each), then the series'.
  ASSERT_EQ(plans.size(), 13u);
  for (size_t i = 0; i + 1 < plans.size(); ++i) {
    const bool long_class = plans[i].find("USING INDEX idx_task_long") != std::string::npos;
    EXPECT_TRUE(long_class || plans[i].find("USING INDEX idx_task_span") != std::string::npos)
        << plans[i];
    EXPECT_EQ(plans[i].find("SCAN task"), std::string::npos) << plans[i];
    // A temporary B-tree would mean that SQLite sorts the rows itself. The order has to come from
    // the index.
    EXPECT_EQ(plans[i].find("TEMP B-TREE"), std::string::npos) << plans[i];
  }
  // Two plans use the index of long tasks: the rows of the class without a limit and the
  // participants of those rows.
  EXPECT_EQ(std::ranges::count_if(plans, [](const std::string& plan) {
              return plan.find("USING INDEX idx_task_long") != std::string::npos;
            }),
            2);
  EXPECT_NE(plans.back().find("USING INDEX idx_task_series"), std::string::npos) << plans.back();
  EXPECT_EQ(plans.back().find("SCAN task"), std::string::npos) << plans.back();
}

// A series needs a rule that is neither null nor empty, a start before the bound, and no deletion.
// "unscheduled" has a rule but no start, and "later" starts a day after the bound. The rest come
// by start, the one of 60 days ago before the one of 30.
TEST_F(TasksTest, SeriesBeforeFindsOnlyLiveRepeatingTasks) {
  auto repeating = [](std::string id, int64_t start, std::optional<std::string> rule) {
    Task t = make_task(std::move(id), "x", start, start + kHourMs);
    t.recurring_rule = std::move(rule);
    return t;
  };
  add_task(repeating("weekly", kNow - 30 * kDayMs, "FREQ=WEEKLY"));
  add_task(repeating("daily", kNow - 60 * kDayMs, "FREQ=DAILY"));
  add_task(repeating("empty-rule", kNow - 10 * kDayMs, ""));
  add_task(repeating("no-rule", kNow - 10 * kDayMs, std::nullopt));
  add_task(repeating("later", kNow + kDayMs, "FREQ=WEEKLY"));
  add_task(repeating("gone", kNow - kDayMs, "FREQ=WEEKLY"));
  ASSERT_TRUE(tasks::soft_delete(conn, "gone"));
  add_task(make_task("unscheduled"));
  exec("UPDATE task SET recurring_rule = 'FREQ=DAILY' WHERE id = 'unscheduled'");
  auto series = tasks::list_series_before(conn, kNow);
  ASSERT_TRUE(series);
  EXPECT_EQ(ids_of(*series), (std::vector<std::string>{"daily", "weekly"}));
}

// An hour-long series of `rule` from `start`.
Task repeating(std::string id, int64_t start, std::string rule) {
  Task t = make_task(std::move(id), "x", start, start + kHourMs);
  t.recurring_rule = std::move(rule);
  return t;
}

TEST_F(TasksTest, ARangeLeavesOutOnlyTheSeriesThePageCannotShowThere) {
  // `from` lies 400 days after the clock, so the result must depend on the range asked for and not
  // on the present.
  const int64_t from = kNow + 400 * kDayMs, to = from + 42 * kDayMs;
  // The cases lie on both sides of the 60 days around the range. "after-recent" runs its eight
  // weeks from 70 days before `from`, so it ends about 21 days before it and stays, as does
  // "on-near", ended 30 days before. "on-old" ended 100 days before and is left out. "tie-on-old"
  // repeats its start and rule. An unreadable rule counts as its one stored row: 100 days before
  // is too far, 10 is near enough.
  const std::vector<Task> series = {
      repeating("never-old", from - 1000 * kDayMs, "weekly:1"),
      repeating("after-old", from - 1000 * kDayMs, "ivl:1:w:1:after:8"),
      repeating("after-recent", from - 70 * kDayMs, "ivl:1:w::after:8"),
      repeating("on-old", from - 200 * kDayMs,
                "ivl:1:d::on:" + std::to_string(from - 100 * kDayMs)),
      repeating("on-near", from - 200 * kDayMs, "ivl:1:d::on:" + std::to_string(from - 30 * kDayMs)),
      repeating("tie-on-old", from - 200 * kDayMs,
                "ivl:1:d::on:" + std::to_string(from - 100 * kDayMs)),
      repeating("unreadable-old", from - 100 * kDayMs, "FREQ=DAILY"),
      repeating("unreadable-near", from - 10 * kDayMs, "FREQ=DAILY"),
      repeating("in-range", from + kDayMs, "ivl:1:d::after:3"),
      // The sixtieth Tuesday of a month, counted from its first: over a year
      // after the start, here in the range.
      repeating("nth-far", [&] {
        const auto rule = domain::parse_repeat_rule("ivl:1:m:nth:60:2:after:3");
        // The start moves forward a day at a time until the first occurrence falls at least one
        // day into the range. The rule's first occurrence can lie over a year after the start, so
        // a reach worked out from the start alone would leave this series out.
        int64_t start = from - 430 * kDayMs;
        while (*domain::first_occurrence(*rule, start) < from + kDayMs) start += kDayMs;
        return start;
      }(), "ivl:1:m:nth:60:2:after:3"),
  };
  for (const Task& t : series) add_task(t);
  ASSERT_TRUE(tasks::fill_listings(conn));

  std::vector<std::string> before, shown;
  ASSERT_TRUE(tasks::for_each_listed_series_before(
      conn, to, [&](const tasks::ListedTask& t) { before.emplace_back(t.text); }));
  ASSERT_TRUE(tasks::for_each_listed_series_shown(
      conn, from, to, [&](const tasks::ListedTask& t) { shown.emplace_back(t.text); }));
  // The same listings, in the same order, but for those left out.
  std::vector<std::string> kept_ids, left_out;
  size_t at = 0;
  for (const Task& t : series) {
    // A listing is the task's JSON text, so encoding the stored task again gives the text to look
    // for in both lists.
    const std::string listing = json::encode_text(get_task(t.id));
    auto in = [&](const std::vector<std::string>& list) {
      return std::ranges::find(list, listing) != list.end();
    };
    ASSERT_TRUE(in(before)) << t.id;
    (in(shown) ? kept_ids : left_out).push_back(t.id);
  }
  for (const std::string& text : shown) {
    // Each search begins just after the previous match. All texts can be found this way only if
    // `shown` keeps the order of `before`, with no entry repeated.
    auto found = std::ranges::find(before.begin() + static_cast<long>(at), before.end(), text);
    ASSERT_NE(found, before.end()) << "out of order: " << text;
    at = static_cast<size_t>(found - before.begin()) + 1;
  }
  EXPECT_EQ(left_out, (std::vector<std::string>{"after-old", "on-old", "tie-on-old", "unreadable-old"}));
  // None of them has an occurrence the page would expand for a day it shows
  // in the range: 60 days either side of it, from a day before.
  for (const std::string& id : left_out) {
    const Task t = get_task(id);
    const auto rule = domain::parse_repeat_rule(*t.recurring_rule);
    // The unreadable rule has no occurrences to expand, so there is nothing to check for it here.
    if (!rule) continue;
    EXPECT_TRUE(domain::occurrence_starts(*rule, *t.start_at, from - 61 * kDayMs,
                                          to + 60 * kDayMs)
                    .empty())
        << id;
  }
  const std::vector<std::string> plans = plans_of(conn, [&] {
    EXPECT_TRUE(tasks::for_each_listed_series_shown(conn, from, to, [](const auto&) {}));
  });
  ASSERT_FALSE(plans.empty());
  // A covering index answers the first statement without touching the table rows, so finding which
  // series reach the range costs no read of their records.
  EXPECT_NE(plans.front().find("COVERING INDEX idx_task_series_reach"), std::string::npos)
      << plans.front();
  EXPECT_EQ(plans.front().find("SCAN"), std::string::npos) << plans.front();
}

TEST_F(TasksTest, ARangeReadsNothingOfTheSeriesThatEndedLongBeforeIt) {
  const int64_t from = kNow + 4000 * kDayMs, to = from + 42 * kDayMs;
  add_task(repeating("standing", from - 300 * kDayMs, "weekly:1"));
  // Both fills must run before steps are counted. Otherwise the reads would also be measured on
  // rows whose listing or reach is not yet written.
  auto settle = [&] {
    ASSERT_TRUE(tasks::fill_listings(conn));
    ASSERT_TRUE(tasks::fill_series_reaches(conn));
  };
  std::vector<std::string> shown;
  auto read_shown = [&] {
    shown.clear();
    EXPECT_TRUE(tasks::for_each_listed_series_shown(
        conn, from, to, [&](const tasks::ListedTask& t) { shown.emplace_back(t.id); }));
  };
  settle();
  // The cost with a single standing series is the baseline, and the check below looks only at what
  // the ended ones add to it.
  const int64_t steps = steps_of(conn, read_shown);
  EXPECT_EQ(shown, std::vector<std::string>{"standing"});

  // Ten years of series of eight weeks, the last ended months before.
  constexpr int kEnded = 500;
  // One series starts each week, from 3700 days before `from`. The last, number 499, starts 207
  // days before it, and its eight weeks are over more than 150 days before the range.
  for (int i = 0; i < kEnded; ++i)
    add_task(repeating("ended-" + std::to_string(i), from - 3700 * kDayMs + i * 7 * kDayMs,
                       "ivl:1:w:1:after:8"));
  settle();
  // Five hundred ended series may add fewer than 50 steps in all, less than one for every ten of
  // them. Even a single step for each would fail, so they must be passed over by the index and not
  // read and dropped.
  EXPECT_LT(steps_of(conn, read_shown) - steps, kEnded / 10);
  EXPECT_EQ(shown, std::vector<std::string>{"standing"});

  // One moved into the range's reach by hand, outside the program: shown
  // before its reach is written anew, and after.
  ASSERT_TRUE(sqlite::run(conn.conn(), "UPDATE task SET start_at = ?1, listing = NULL WHERE id = 'ended-0'",
                          from - 20 * kDayMs));
  // Only the listings are written here, not the reaches, so the next read meets a row whose start
  // changed after its reach was last written. The settle further down writes both, and the answer
  // must be the same.
  ASSERT_TRUE(tasks::fill_listings(conn));
  read_shown();
  EXPECT_EQ(shown, (std::vector<std::string>{"standing", "ended-0"}));
  settle();
  read_shown();
  EXPECT_EQ(shown, (std::vector<std::string>{"standing", "ended-0"}));
}

// "ended" stops exactly at `at` and no longer runs, since the end is exclusive. The all-day task
// covers the moment but is passed over. "instant" has no length and can still be next. Two hours
// later "later", which has no end, is not counted as running.
TEST_F(TasksTest, NowAndNext) {
  const int64_t at = kNow;
  add_task(make_task("running", "x", at, at + kHourMs));
  add_task(make_task("ended", "x", at - kHourMs, at));
  Task all_day = make_task("all-day", "x", at - kHourMs, at + kHourMs);
  all_day.all_day = true;
  add_task(all_day);
  add_task(make_task("instant", "x", at + kMinuteMs, at + kMinuteMs));
  add_task(make_task("later", "x", at + kHourMs));
  auto nn = tasks::now_and_next(conn, at);
  ASSERT_TRUE(nn);
  EXPECT_EQ(nn->current->id, "running");
  EXPECT_EQ(nn->next->id, "instant");
  auto none = tasks::now_and_next(conn, at + 2 * kHourMs);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->current);
  EXPECT_FALSE(none->next);
}

// What runs now is the one of the running tasks that started first, however
// long ago: a task of years, one of days and one of this hour, beside many
// that ended before.
TEST_F(TasksTest, NowIsTheRunningTaskThatStartedFirst) {
  const int64_t at = kNow, year = 365 * kDayMs;
  for (int i = 0; i < 50; ++i)
    add_task(make_task("ended-" + std::to_string(i), "x", at - 3 * year + i * kDayMs,
                       at - 3 * year + i * kDayMs + kHourMs));
  add_task(make_task("hour", "x", at - kMinuteMs, at + kHourMs));
  add_task(make_task("days", "x", at - 3 * kDayMs, at + kDayMs));
  EXPECT_EQ(tasks::now_and_next(conn, at)->current->id, "days");
  add_task(make_task("years", "x", at - 2 * year, at + year));
  add_task(make_task("years-ended", "x", at - 4 * year, at - year));
  // This task started before all others and still runs, so it would be the answer if all-day tasks
  // counted.
  Task all_day = make_task("all-day-years", "x", at - 5 * year, at + year);
  all_day.all_day = true;
  add_task(all_day);
  EXPECT_EQ(tasks::now_and_next(conn, at)->current->id, "years");
  // Two days on, "hour" and "days" are over and "years" still runs. After two years that one has
  // ended as well, and nothing runs.
  EXPECT_EQ(tasks::now_and_next(conn, at + 2 * kDayMs)->current->id, "years");
  EXPECT_FALSE(tasks::now_and_next(conn, at + 2 * year)->current);
}

TEST_F(TasksTest, SearchEscapesLikeAndClampsTheLimit) {
  // The titles tell a literal sign from a wildcard: an unescaped "50%" would also find "500
  // items", and an unescaped "a_b" would also find "axb".
  Task a = make_task("a", "50% off", 3);
  Task b = make_task("b", "500 items", 2);
  Task c = make_task("c", "a_b", 1);
  Task d = make_task("d", "axb");
  Task e = make_task("e", "path", 4);
  e.note = "C:\\temp";
  for (const Task& t : {a, b, c, d, e}) add_task(t);
  auto ids = [&](std::string_view q, int64_t limit = 50) {
    std::vector<std::string> out;
    auto found = tasks::search(conn, q, limit);
    EXPECT_TRUE(found);
    for (const Task& t : found.value_or(std::vector<Task>{})) out.push_back(t.id);
    return out;
  };
  // A query of spaces alone finds nothing. Taken as a pattern it would match every task.
  EXPECT_EQ(ids("   "), std::vector<std::string>{});
  EXPECT_EQ(ids("50%"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids("a_b"), (std::vector<std::string>{"c"}));
  EXPECT_EQ(ids("\\"), (std::vector<std::string>{"e"}));
  EXPECT_EQ(ids(" OFF "), (std::vector<std::string>{"a"}));
  EXPECT_EQ(ids("0"), (std::vector<std::string>{"a", "b"}));  // latest start first
  // The limit is held between 1 and 200: 0 and -5 give one row, and 1000 gives 200 of the 210
  // matches below.
  EXPECT_EQ(ids("0", 0).size(), 1u);
  EXPECT_EQ(ids("0", -5).size(), 1u);
  exec("BEGIN");
  for (int i = 0; i < 210; ++i) add_task(make_task(fmt::format("n{}", i), "needle"));
  exec("COMMIT");
  EXPECT_EQ(ids("needle", 1000).size(), 200u);
}

// The ids the search answered before it had an index: its statement read
// as it was then, over every live row.
std::vector<std::string> ids_of_scan(pool::PooledConn& conn, std::string_view query,
                                     int64_t limit = 50) {
  std::string pattern = "%";
  // The query is trimmed first, and then the backslash, the percent sign and the underscore are
  // escaped, so "50%" becomes "%50\%%". The backslash must be escaped too because it is the escape
  // sign itself.
  for (char c : domain::trim_white_space(query)) {
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  // INDEXED BY fixes the index, and preparing fails if it does not exist, so this reference stays
  // a scan of the live rows. The limit goes in as given, without the clamping of tasks::search, so
  // the two can be compared only with limits inside its bounds.
  auto stmt = sqlite::Statement::prepare(
      conn.conn(),
      "SELECT id FROM task INDEXED BY idx_task_range WHERE deleted_at IS NULL AND (title LIKE ?1 "
      "ESCAPE '\\' OR note LIKE ?1 ESCAPE '\\') ORDER BY COALESCE(start_at, 0) DESC LIMIT ?2");
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind_all(pattern, limit));
  std::vector<std::string> out;
  while (stmt->step().value_or(false)) out.push_back(stmt->get_text(0).value());
  return out;
}

std::vector<std::string> ids_of_search(pool::PooledConn& conn, std::string_view query,
                                       int64_t limit = 50) {
  auto found = tasks::search(conn, query, limit);
  EXPECT_TRUE(found) << (found ? "" : found.error().full_text());
  std::vector<std::string> out;
  for (const Task& t : found.value_or(std::vector<Task>{})) out.push_back(t.id);
  return out;
}

TEST_F(TasksTest, SearchThroughTheIndexAnswersWhatTheScanDid) {
  auto add = [&](std::string id, std::string title, std::string note,
                 std::optional<int64_t> start) {
    Task t = make_task(std::move(id), std::move(title), start);
    t.note = std::move(note);
    add_task(t);
  };
  add("a", "Team Meeting 周会", "议程：预算", 5);
  add("b", "team meeting notes", "", 5);
  add("c", "Äpfel kaufen", "", 3);
  add("d", "äpfel", "", std::nullopt);
  add("e", "ΣΟΦΙΑ", "σοφια", 2);
  add("f", "会议纪要", "周会的会议纪要", 0);
  add("g", "deleted meeting", "", 9);
  add("h", "50% done", "a_b c\\d", 1);
  add("i", "x", "MEETING in the note only", std::nullopt);
  add("j", "ＭＥＥＴＩＮＧ", "full-width", 4);
  add("k", "say \"quoted\" text", "", 0);
  add("l", "meetinG again", "", std::nullopt);
  ASSERT_TRUE(tasks::soft_delete(conn, "g"));

  // Queries of one and two characters stand beside longer ones, since a text index may not be able
  // to answer the short ones. By default SQLite's LIKE ignores case for ASCII letters only, so
  // "äpfel" finds "äpfel" but not "Äpfel kaufen", and the search must agree whatever folding its
  // index does.
  const std::vector<std::string_view> queries = {
      "meeting", "MEETING", " meeting ", "eet", "meeting notes", "ting 周", "周会", "会议纪要",
      "议纪要", "äpfel", "Äpf", "ÄPFEL", "σοφ", "ΣΟΦ", "ＭＥＥ", "ｍｅｅ", "50%", "a_b",
      "c\\d", "\"quoted\"", "quoted\" t", "e", "ee", "会", "周会的", "no such text", "议程：",
  };
  auto compare = [&](std::string_view when) {
    for (std::string_view q : queries)
      EXPECT_EQ(ids_of_search(conn, q), ids_of_scan(conn, q)) << when << ": " << q;
    EXPECT_EQ(ids_of_search(conn, "meeting", 2), ids_of_scan(conn, "meeting", 2)) << when;
  };
  compare("as inserted");

  // Every kind of write the rows see: a changed title and note, a deletion
  // and a row brought back, a row removed, rows inserted together.
  ASSERT_TRUE(tasks::patch(conn, "b", patch_with([](TaskPatch& p) { p.title = "renamed"; })));
  ASSERT_TRUE(tasks::patch(conn, "c", patch_with([](TaskPatch& p) { p.note = "meeting 周会"; })));
  ASSERT_TRUE(tasks::patch(conn, "f", patch_with([](TaskPatch& p) { p.start_at = 7; })));
  ASSERT_TRUE(tasks::soft_delete(conn, "a"));
  // These statements bypass the store's calls, so the search must learn of the changes from the
  // rows themselves. "g" comes back to life, "a" gets a matching title while deleted, and "l"
  // leaves the table.
  exec("UPDATE task SET deleted_at = NULL, listing = NULL WHERE id = 'g'");
  exec("UPDATE task SET title = 'gone meeting' WHERE id = 'a'");
  exec("DELETE FROM task WHERE id = 'l'");
  std::vector<Task> batch;
  for (int i = 0; i < 3; ++i) batch.push_back(make_task(fmt::format("n{}", i), "new meeting", 5));
  ASSERT_TRUE(tasks::insert_all(conn, batch));
  compare("after the writes");
  // The order is by start, latest first: g at 9, the three new tasks at 5 in the order written, c
  // at 3 through its new note, and i, which has no start and counts as 0. "b" lost the word when
  // it was renamed.
  EXPECT_EQ(ids_of_search(conn, "meeting"),
            (std::vector<std::string>{"g", "n0", "n1", "n2", "c", "i"}));
  // The connection is still borrowed: the texts of these writes wait in the
  // queue until the writer moves them into the index.
  EXPECT_GT(count("SELECT COUNT(*) FROM task_text_queue"), 0);
  ASSERT_TRUE(tasks::index_queued_texts(conn));
  EXPECT_EQ(count("SELECT COUNT(*) FROM task_text_queue"), 0);
  compare("once indexed");
  // The index names the live rows only: none deleted, none written while
  // deleted, none removed.
  auto indexed = sqlite::Statement::prepare(
      conn.conn(),
      "SELECT group_concat(id, ',') FROM (SELECT id FROM task WHERE rowid IN (SELECT rowid FROM "
      "task_text WHERE task_text MATCH '\"meeting\"') ORDER BY id)");
  ASSERT_TRUE(indexed && indexed->step().value_or(false));
  EXPECT_EQ(indexed->get_text(0).value_or(""), "c,g,i,n0,n1,n2");
  // The rows the index names are looked up, not found among every row.
  const std::vector<std::string> plans =
      plans_of(conn, [&] { EXPECT_TRUE(tasks::search(conn, "meeting", 50)); });
  ASSERT_FALSE(plans.empty());
  EXPECT_NE(plans.front().find("USING INTEGER PRIMARY KEY"), std::string::npos) << plans.front();
  // Matches "SCAN task" only at the end of a step or before USING, because a scan of the task_text
  // index is expected and begins with the same letters.
  EXPECT_EQ(plans.front().find("SCAN task\n"), std::string::npos) << plans.front();
  EXPECT_EQ(plans.front().find("SCAN task USING"), std::string::npos) << plans.front();
}

// The offset is given in minutes, so 480 is UTC+8 and the local time is 04:00 on 2 January. The
// days are split at local midnight and not at `now`: the task at midnight is four hours past and
// still belongs to today, and the one a millisecond earlier is overdue. The week ends before
// midnight plus seven days, and a done task is in no list.
TEST_F(TasksTest, AgendaSplitsByLocalDay) {
  const int64_t now = 1'704'139'200'000;          // 2024-01-01T20:00:00Z
  const int64_t midnight = 1'704'124'800'000;     // 2024-01-02T00:00+08:00
  add_task(make_task("overdue", "x", midnight - 1));
  add_task(make_task("today", "x", midnight));
  add_task(make_task("week", "x", midnight + kDayMs));
  add_task(make_task("beyond", "x", midnight + 7 * kDayMs));
  Task done = make_task("done", "x", midnight + kHourMs);
  done.status = domain::TaskStatus::Done;
  add_task(done);
  auto agenda = tasks::agenda(conn, now, 480);
  ASSERT_TRUE(agenda);
  auto ids = [](const std::vector<Task>& list) {
    std::vector<std::string> out;
    for (const Task& t : list) out.push_back(t.id);
    return out;
  };
  EXPECT_EQ(ids(agenda->overdue), (std::vector<std::string>{"overdue"}));
  EXPECT_EQ(ids(agenda->today), (std::vector<std::string>{"today"}));
  EXPECT_EQ(ids(agenda->week), (std::vector<std::string>{"week"}));
  // Before 1970 the local midnight still rounds down.
  auto early = tasks::agenda(conn, -1, 0);
  ASSERT_TRUE(early);
  EXPECT_EQ(early->overdue.size(), 0u);
}

// The words are matched with their case, so "Meeting" is as unknown as "event" and both read as
// Task. The rows are written by SQL because the enum cannot hold an unknown word. A visibility
// that was not given reads as Private.
TEST_F(TasksTest, UnknownWordsReadAsTheFirstWord) {
  exec("INSERT INTO task (id, title, status, kind, origin, created_at, updated_at) "
       "VALUES ('e', 'x', 'todo', 'event', 'me', 0, 0), ('m', 'x', 'todo', 'Meeting', 'me', 0, 0)");
  EXPECT_EQ(get_task("e").kind, domain::TaskKind::Task);
  EXPECT_EQ(get_task("m").kind, domain::TaskKind::Task);
  EXPECT_EQ(get_task("e").visibility, domain::Visibility::Private);
  EXPECT_EQ(tasks::parse_status("Done"), domain::TaskStatus::Todo);
  EXPECT_EQ(tasks::parse_origin("contact"), domain::TaskOrigin::Contact);
}

// SQLite keeps text that does not look like a number as text, even in an INTEGER column. One such
// row makes the whole list fail and is not skipped or read as 0.
TEST_F(TasksTest, ReadRowRefusesWrongStorage) {
  exec("INSERT INTO task (id, title, status, origin, created_at, updated_at, version) "
       "VALUES ('bad', 'x', 'todo', 'me', 0, 0, 'three')");
  EXPECT_FALSE(tasks::list_all(conn));
}

// A task without a start sorts between -5 and 5, as a start of 0 would, so the limit of 2 cuts off
// "late".
TEST_F(TasksTest, ListByStartAndSkippedOccurrences) {
  add_task(make_task("late", "x", 5));
  add_task(make_task("none"));
  add_task(make_task("early", "x", -5));
  std::vector<std::string> ids;
  auto listed = tasks::list_by_start(conn, 2);
  ASSERT_TRUE(listed);
  for (const Task& t : *listed) ids.push_back(t.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"early", "none"}));

  ASSERT_TRUE(tasks::skip_occurrence(conn, "late", 100, kNow));
  // Skipping the same occurrence again succeeds and leaves one row, so a caller may repeat the
  // call without checking first.
  ASSERT_TRUE(tasks::skip_occurrence(conn, "late", 100, kNow + 1));
  EXPECT_EQ(count("SELECT COUNT(*) FROM recurrence_exception"), 1);
}

}  // namespace
}  // namespace tamrisk::testing
