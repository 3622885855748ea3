// Each live task's listing, the text the lists answer it with, against the
// task read from its columns: the two agree after every kind of write,
// whoever writes, with the listings filled and before they are.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "store/ics.h"
#include "store/task_series.h"
#include "store/task_text.h"
#include "store/tasks.h"
#include "tasks_fixture.h"

namespace tamrisk::testing {
namespace {

using domain::Task;

// The same list written from the listings and from the tasks as read.
struct TwoWays {
  // The text of each task visited, with a newline after it, so that comparing two of these strings
  // compares the order as well.
  std::string listed;
  std::string read;
};

// Reads each list twice, once as listing text and once by encoding the tasks read from their
// columns, and compares the results as whole strings. The tests change the store between such
// comparisons.
class TaskListings : public StoreTest {
 protected:
  // Both callbacks append in the order they are called. A read that fails is reported here, and
  // the text gathered until then is still returned.
  TwoWays month(int64_t from, int64_t to) {
    TwoWays out;
    auto listed = tasks::for_each_listed_in_range(conn, from, to, [&](const tasks::ListedTask& t) {
      out.listed += std::string(t.text) + "\n";
    });
    EXPECT_TRUE(listed) << listed.error().full_text();
    auto read = tasks::for_each_in_range(conn, from, to, [&](const Task& t) {
      out.read += json::encode_text(t) + "\n";
    });
    EXPECT_TRUE(read) << read.error().full_text();
    return out;
  }

  TwoWays by_start(int64_t limit) {
    TwoWays out;
    auto listed = tasks::for_each_listed_by_start(conn, limit, [&](const tasks::ListedTask& t) {
      out.listed += std::string(t.text) + "\n";
    });
    EXPECT_TRUE(listed) << listed.error().full_text();
    auto read = tasks::list_by_start(conn, limit);
    EXPECT_TRUE(read) << read.error().full_text();
    // list_by_start loads participants in no stated order; the lists write
    // them by member id.
    for (Task& t : read.value_or(std::vector<Task>{})) {
      std::ranges::sort(t.participants);
      out.read += json::encode_text(t) + "\n";
    }
    return out;
  }

  // Every list of the fixture, both ways.
  void expect_agreement(const std::string& after) {
    for (auto [from, to] : std::vector<std::pair<int64_t, int64_t>>{
             {INT64_MIN, INT64_MAX}, {kNow, kNow + 3 * kDayMs}, {kNow + kHourMs, kNow + 2 * kHourMs}}) {
      const TwoWays m = month(from, to);
      EXPECT_EQ(m.listed, m.read) << after << ", the range " << from << ".." << to;
    }
    // A limit of -1 gives all the rows. 3 and 7 cut the list short, where a different order among
    // equal starts would change which tasks are in it.
    for (int64_t limit : {-1, 3, 7}) {
      const TwoWays b = by_start(limit);
      EXPECT_EQ(b.listed, b.read) << after << ", by start, limit " << limit;
    }
  }

  // Set by the first import_feed and kept, so that a later call refreshes the same source instead
  // of adding another.
  std::optional<domain::CalendarSource> source;

  // Live tasks still waiting for fill_listings. Deleted ones are left out, since no list shows
  // them.
  int64_t unlisted() {
    return count("SELECT COUNT(*) FROM task WHERE deleted_at IS NULL AND listing IS NULL");
  }

  // Events of a feed of the source "feed", the second left out when none.
  void import_feed(const std::string& first, const std::optional<std::string>& second) {
    if (!source) {
      auto added = ics::add_source(conn, "feed", "https://example.com/feed.ics", "#9A9CFE");
      ASSERT_TRUE(added) << added.error().full_text();
      source = *added;
    }
    std::string feed = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
    // For the day 20240101 the event runs from 12:00 to 13:00, in UTC because of the Z, whatever
    // the zone of the machine.
    auto event = [&](const std::string& uid, const std::string& title, const std::string& day) {
      feed += "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + title + "\r\nDTSTART:" + day +
              "T120000Z\r\nDTEND:" + day + "T130000Z\r\nEND:VEVENT\r\n";
    };
    event("a@feed", first, "20240101");
    // Without a second title the feed keeps a@feed under its UID and no longer mentions b@feed, as
    // a calendar does once an event is removed.
    if (second) event("b@feed", *second, "20240102");
    feed += "END:VCALENDAR\r\n";
    auto imported = ics::import_events(conn, *source, feed, 0);
    ASSERT_TRUE(imported) << imported.error().full_text();
  }

  // A failed ASSERT_TRUE leaves only this function, so the caller goes on after a fill that
  // failed.
  void fill() {
    auto filled = tasks::fill_listings(conn);
    ASSERT_TRUE(filled) << filled.error().full_text();
  }
};

TEST_F(TaskListings, AgreeWithTheRowsAfterEveryKindOfWrite) {
  for (const char* member : {"p1", "p2", "p3"}) add_member(member);
  // The steps run in this order on one store and build on each other: t4 and t6 to t10 are changed
  // or deleted after the first step has inserted them, and the second import needs the source the
  // first one added. A failed ASSERT ends only the lambda it stands in.
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"inserted",
       [&] {
         // Lengths across the range's classes, ties of start, a task without
         // an end and one without a start, a series, participants out of order.
         for (int i = 0; i < 24; ++i) {
           // The hours repeat after 6 tasks and the days after 4, so the starts repeat after 12:
           // t0 and t12 both start at kNow, while t7 starts an hour later less three days.
           const int64_t start = kNow + (i % 6) * kHourMs - (i % 4) * kDayMs;
           // The end is i hours after the start, so t1 lasts one hour and t23 lasts 23, while t0,
           // t5, t10, t15 and t20 have no end. The quotes and line break in the title, like the
           // tab and backslash in the note, must be escaped in JSON, and both ways have to do it
           // alike.
           Task t = make_task("t" + std::to_string(i), "活动 \"" + std::to_string(i) + "\"\n",
                              start, i % 5 == 0 ? std::nullopt : std::optional(start + i * kHourMs));
           t.note = i % 2 ? "备注\t\\" : "";
           if (i % 7 == 0) t.recurring_rule = "FREQ=WEEKLY";
           if (i % 7 == 1) t.recurring_rule = "";
           if (i % 4 == 1) t.color = "#9A9CFE";
           if (i % 5 == 2) t.assignee_id = "p3";
           if (i % 6 == 3) t.created_by = "someone";
           t.all_day = i % 8 == 5;
           t.visibility = i % 3 == 2 ? domain::Visibility::Private : domain::Visibility::Shared;
           // What insert does not write, the listing must not show.
           t.meeting_no = "999";
           t.lng = 1.25;
           t.place_fuzzy = true;
           // Odd tasks go in with a named place, through the insert that keeps it. Even ones take
           // the ordinary insert.
           if (i % 2) {
             t.place = "地点 " + std::to_string(i);
             ASSERT_TRUE(tasks::insert_keeping_place(conn, t));
           } else {
             add_task(t);
           }
           if (i % 3 == 0) {
            // The participants come after the insert, so a listing written along with the row no
            // longer fits it and must not be answered as it was.
            ASSERT_TRUE(tasks::replace_participants(conn, t.id, {"p2", "p1"}));
          }
         }
         add_task(make_task("unscheduled"));
       }},
      {"inserted in batches, as a merge does",
       [&] {
         // More than a batch, so that a full and a short statement both run.
         std::vector<Task> batch;
         for (size_t i = 0; i < tasks::kInsertBatch + 5; ++i) {
           Task t = make_task("b" + std::to_string(i), "批量 " + std::to_string(i),
                              kNow + static_cast<int64_t>(i % 9) * kHourMs);
           // Out of order, twice and blank: written as giving them writes them.
           if (i % 4 == 0) t.participants = {"p2", "p1", "", "p2"};
           t.place = "not written";
           tasks::drop_meeting_and_place(t);
           batch.push_back(std::move(t));
         }
         // The fill that ended the step before leaves this at 0, so the equal count below means
         // that no new row waits for a fill.
         const int64_t unlisted_before = unlisted();
         ASSERT_TRUE(tasks::insert_all(conn, batch));
         // Given as p2, p1, a blank and p2, the participants come back as p1 and p2: the blank is
         // dropped, the repeated one is kept once, and they are in order of id.
         const std::vector<std::string> none, both = {"p1", "p2"};
         for (const Task& t : batch)
           EXPECT_EQ(get_task(t.id).participants, t.participants.empty() ? none : both) << t.id;
         // Each row is written with its listing, participants and all.
         EXPECT_EQ(unlisted(), unlisted_before);
       }},
      {"patched",
       [&] {
         auto patched = tasks::patch(conn, "t4", patch_with([](domain::TaskPatch& p) {
                                       p.title = "改过";
                                       p.status = domain::TaskStatus::Doing;
                                     }));
         // The outcome is checked because a patch that changed nothing would leave the old listing
         // right, and the step would then test nothing.
         ASSERT_TRUE(patched && patched->outcome == tasks::PatchOutcome::Updated);
       }},
      {"participants replaced",
       [&] { ASSERT_TRUE(tasks::set_participants(conn, "t6", {"p3", "p1"})); }},
      {"participant added", [&] { ASSERT_TRUE(tasks::add_participant(conn, "t7", "p2")); }},
      {"meeting and place set",
       [&] {
         // t8 came through the ordinary insert and gets its meeting here, while t9 already had a
         // place, which is written over.
         ASSERT_TRUE(tasks::set_meeting(conn, "t8", "123 456", "https://meet.example/123"));
         ASSERT_TRUE(tasks::set_place(conn, "t9", "会议室", 116.397128, 39.916527, true));
       }},
      {"a subscribed calendar imported", [&] { import_feed("订阅 A", "订阅 B"); }},
      {"the subscribed calendar refreshed, one event gone",
       [&] { import_feed("订阅 A 改过", std::nullopt); }},
      {"deleted", [&] { ASSERT_TRUE(tasks::soft_delete(conn, "t10")); }},
  };
  // Each write is compared twice. The first time some listings may be missing, and the lists must
  // still answer as the columns do; the second time each live row has one. The fill also prepares
  // the next step, which then changes rows whose listings would go stale if the write left them in
  // place.
  for (const auto& [after, write] : steps) {
    write();
    expect_agreement(after);
    fill();
    EXPECT_EQ(unlisted(), 0) << after;
    expect_agreement(after + ", listings filled");
  }
}

TEST_F(TaskListings, FillOnlyReadsWhenNothingIsMissing) {
  add_task(make_task("t1", "x", kNow));
  fill();
  // SQLite counts here the rows changed since the connection was opened, so an equal count shows
  // that the second fill wrote nothing, not even the same text again.
  const int64_t changes = count("SELECT total_changes()");
  fill();
  EXPECT_EQ(count("SELECT total_changes()"), changes);
  // A transaction left open by a fill with nothing to do could keep other connections from
  // writing.
  EXPECT_FALSE(conn->in_transaction());
}

TEST_F(TaskListings, FillAndListsReadThroughTheirIndexes) {
  for (int i = 0; i < 64; ++i) add_task(make_task("t" + std::to_string(i), "x", kNow + i * kHourMs));
  fill();
  add_task(make_task("unlisted", "x", kNow));
  const std::vector<std::string> plans = plans_of(conn, [&] {
    EXPECT_TRUE(tasks::fill_listings(conn));
    EXPECT_TRUE(tasks::for_each_listed_in_range(conn, kNow, kNow + kDayMs, [](const auto&) {}));
    EXPECT_TRUE(tasks::for_each_listed_series_before(conn, kNow, [](const auto&) {}));
  });
  ASSERT_FALSE(plans.empty());
  // The fill runs first in the block above, so the first plan is that of its search for rows
  // without a listing.
  EXPECT_NE(plans.front().find("idx_task_unlisted"), std::string::npos) << plans.front();
  for (const std::string& plan : plans) {
    // In a query plan SCAN means a walk through a whole table or index, and a temporary b-tree
    // means rows sorted after they were read. Either would make the cost grow with the tasks
    // stored.
    EXPECT_EQ(plan.find("SCAN task"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

TEST_F(TaskListings, ARangeFindsTheTasksOfYearsThroughTheirEnd) {
  // Years long, ended long before the range, running through it, and two
  // that start together; with participants.
  add_member("p1");
  add_member("p2");
  add_task(make_task("ended", "x", kNow - 3000 * kDayMs, kNow - 2000 * kDayMs));
  add_task(make_task("running-b", "x", kNow - 900 * kDayMs, kNow + 900 * kDayMs));
  add_task(make_task("running-a", "x", kNow - 900 * kDayMs, kNow + 5 * kDayMs));
  add_task(make_task("later", "x", kNow - 400 * kDayMs, kNow + 400 * kDayMs));
  add_task(make_task("short", "x", kNow + kHourMs, kNow + 2 * kHourMs));
  ASSERT_TRUE(tasks::replace_participants(conn, "running-a", {"p2", "p1"}));
  ASSERT_TRUE(tasks::replace_participants(conn, "later", {"p1"}));
  fill();
  std::vector<std::string> ids;
  ASSERT_TRUE(tasks::for_each_listed_in_range(conn, kNow, kNow + 30 * kDayMs,
                                              [&](const auto& t) { ids.emplace_back(t.id); }));
  // The order is by start: 900 days back twice, then 400 days back, then an hour after kNow. Of
  // the two that start together running-b comes first, as it was stored first, though its id and
  // its end are the greater. "ended" was over 2000 days before the range and is missing.
  EXPECT_EQ(ids, (std::vector<std::string>{"running-b", "running-a", "later", "short"}));
  expect_agreement("tasks of years");
  const std::vector<std::string> plans = plans_of(conn, [&] {
    EXPECT_TRUE(tasks::for_each_listed_in_range(conn, kNow, kNow + kDayMs, [](const auto&) {}));
  });
  bool through_end = false;
  for (const std::string& plan : plans) {
    // One statement that finds the long tasks through this index is enough, so the result is
    // gathered over all the plans, while the two checks below hold for each of them.
    through_end = through_end || plan.find("idx_task_long") != std::string::npos;
    EXPECT_EQ(plan.find("SCAN task"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
  EXPECT_TRUE(through_end);
}

TEST_F(TaskListings, ByStartKeepsTheOrderOfTheSortAndReadsItFromItsIndex) {
  // Equal starts, no start beside a start at 0, a negative start, deleted
  // rows among them, in an order of writing that is none of theirs.
  const std::vector<std::pair<std::string, std::optional<int64_t>>> rows = {
      {"z0", 0},  {"n1", std::nullopt}, {"s5", 5},  {"z2", 0}, {"n3", std::nullopt},
      {"m4", -5}, {"s6", 5},            {"d7", 0},  {"n8", std::nullopt}, {"s9", 5}};
  for (const auto& [id, start] : rows) add_task(make_task(id, "x", start));
  ASSERT_TRUE(tasks::soft_delete(conn, "d7"));
  ASSERT_TRUE(tasks::soft_delete(conn, "n8"));
  fill();
  // The statement the lists ran before their index, read as it was then.
  auto sorted = [&](int64_t limit) {
    // INDEXED BY makes SQLite use this index or refuse the statement. That fixes the order in
    // which rows with equal keys reach the sort, which the ORDER BY alone leaves open.
    auto stmt = sqlite::Statement::prepare(
        conn.conn(),
        "SELECT id FROM task INDEXED BY idx_task_range WHERE deleted_at IS NULL "
        "ORDER BY COALESCE(start_at, 0) LIMIT ?1");
    EXPECT_TRUE(stmt && stmt->bind_all(limit));
    std::vector<std::string> ids;
    while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->get_text(0).value());
    return ids;
  };
  // A missing start counts as 0, so m4 at -5 comes before all the others. n1 and n3 stand before
  // z0 and z2 although z0 was written first, and within each group the order of writing holds, as
  // in s5, s6, s9. The deleted d7 and n8 are gone.
  EXPECT_EQ(sorted(-1), (std::vector<std::string>{"m4", "n1", "n3", "z0", "z2", "s5", "s6", "s9"}));
  // 0 asks for no rows and 100 for more than the eight there are. 2 and 4 cut among equal keys: 2
  // keeps m4 and n1 but not n3, so the limit has to apply after the order of ties is settled.
  for (int64_t limit : {-1, 0, 2, 4, 100}) {
    std::vector<std::string> listed;
    ASSERT_TRUE(tasks::for_each_listed_by_start(
        conn, limit, [&](const tasks::ListedTask& t) { listed.emplace_back(t.id); }));
    EXPECT_EQ(listed, sorted(limit)) << limit;
    std::vector<std::string> read;
    const std::vector<Task> by_start = tasks::list_by_start(conn, limit).value();
    for (const Task& t : by_start) read.push_back(t.id);
    EXPECT_EQ(read, sorted(limit)) << limit;
  }
  const std::vector<std::string> plans = plans_of(conn, [&] {
    EXPECT_TRUE(tasks::for_each_listed_by_start(conn, -1, [](const auto&) {}));
    EXPECT_TRUE(tasks::list_by_start(conn, -1));
  });
  ASSERT_EQ(plans.size(), 2u);
  for (const std::string& plan : plans) {
    // The rows must come out of this index already in the order of the answer, with no sort left
    // to do.
    EXPECT_NE(plan.find("idx_task_by_start"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
  }
}

// The write pool's own filling, on a store whose connections come and go.
TEST(TaskListingsOfThePool, WrittenBeforeAGroupCommitsAndWhenTheWriterIsGivenBack) {
  TempStore db;
  {
    // The block matters: the connection goes back to the pool at its end, and that is when the
    // listings of its writes are filled.
    auto conn = db.write();
    ASSERT_TRUE(tasks::insert(conn, make_task("given-back", "x", kNow)));
  }
  ASSERT_TRUE(pool::write_grouped(db.store, [](pool::PooledConn& conn) -> store::Status {
    TRY_STATUS(tasks::insert(conn, make_task("grouped", "x", kNow)));
    // A second write to the same row within the group, so the listing must be there when the group
    // commits and not just after the insert.
    return tasks::set_participants(conn, "grouped", {});
  }));
  {
    // Changes a row that already had its listing, so giving back this second writer has to leave
    // it with one again.
    auto conn = db.write();
    ASSERT_TRUE(tasks::set_meeting(conn, "given-back", "1", "https://meet.example/1"));
  }
  auto read = db.read();
  auto stmt = sqlite::Statement::prepare(read.conn(), "SELECT id FROM task WHERE listing IS NOT NULL ORDER BY id");
  ASSERT_TRUE(stmt);
  std::vector<std::string> listed;
  while (stmt->step().value_or(false)) listed.push_back(stmt->get_text(0).value());
  EXPECT_EQ(listed, (std::vector<std::string>{"given-back", "grouped"}));
}

TEST(TaskListingsOfThePool, OpeningWritesTheListingsAnOlderProgramLeftOut) {
  TempStore db;
  {
    auto conn = db.write();
    for (const char* id : {"a", "b", "c"}) ASSERT_TRUE(tasks::insert(conn, make_task(id, "x", kNow)));
  }
  // Written by hand, outside the store, as by a program without listings.
  {
    // Opened by path and not taken from the pool, whose filling on return would put the listings
    // back at once.
    auto raw = sqlite::Connection::open(db.path, pool::open_flags()).value();
    ASSERT_TRUE(raw.exec("UPDATE task SET listing = NULL"));
  }
  pool::StoreOptions options;
  options.protector = db.protector;
  options.secrets = db.secrets;
  auto reopened = pool::open_store(db.path, options);
  ASSERT_TRUE(reopened) << reopened.error().full_text();
  auto read = pool::read_conn(*reopened).value();
  // No writer has been taken from the reopened store yet, so the listings counted here were
  // written by the opening itself.
  auto unlisted = sqlite::Statement::prepare(
      read.conn(), "SELECT COUNT(*) FROM task WHERE deleted_at IS NULL AND listing IS NULL");
  ASSERT_TRUE(unlisted && unlisted->step().value_or(false));
  EXPECT_EQ(unlisted->get_i64(0).value(), 0);
}

TEST(TaskListingsOfThePool, AFillThatFailsLosesNoWriteNorChangesAnAnswer) {
  TempStore db;
  {
    auto conn = db.write();
    // Refuses updates that put a listing in, which is what a fill does. Inserts, and updates that
    // set the listing to NULL, still pass, so the writes below succeed and only their fills fail.
    // ABORT undoes the refused statement but leaves the transaction open, so earlier writes in it
    // can still commit.
    ASSERT_TRUE(conn->exec("CREATE TRIGGER refuse_listings BEFORE UPDATE OF listing ON task "
                           "WHEN NEW.listing IS NOT NULL BEGIN SELECT RAISE(ABORT, 'refused'); END"));
  }
  LogCapture log;
  // Each write leaves a row to fill: a new row has its listing at once, an
  // updated one has it taken away.
  ASSERT_TRUE(pool::write_grouped(db.store, [](pool::PooledConn& conn) -> store::Status {
    TRY_STATUS(tasks::insert(conn, make_task("grouped", "x", kNow)));
    return tasks::set_meeting(conn, "grouped", "1", "https://meet.example/1");
  }));
  {
    auto conn = db.write();
    ASSERT_TRUE(tasks::insert(conn, make_task("given-back", "y", kNow)));
    ASSERT_TRUE(tasks::set_place(conn, "given-back", "会议室", 1.5, 2.5, false));
  }
  // At least one failure for each way of filling: before the group commits, and when the writer is
  // given back.
  EXPECT_GE(log.count("整理失败"), 2u);
  auto read = db.read();
  std::string listed, from_rows;
  // With the fills refused, the list has to make these texts from the columns, and the answer must
  // be the same as for filled rows.
  ASSERT_TRUE(tasks::for_each_listed_in_range(read, INT64_MIN, INT64_MAX, [&](const tasks::ListedTask& t) {
    listed += t.text;
  }));
  ASSERT_TRUE(tasks::for_each_in_range(read, INT64_MIN, INT64_MAX, [&](const Task& t) {
    from_rows += json::encode_text(t);
  }));
  EXPECT_EQ(listed, from_rows);
  // Two empty strings would be equal as well. Finding both ids shows that the writes themselves
  // were kept.
  EXPECT_NE(from_rows.find("\"grouped\""), std::string::npos);
  EXPECT_NE(from_rows.find("\"given-back\""), std::string::npos);
}

}  // namespace
}  // namespace tamrisk::testing
