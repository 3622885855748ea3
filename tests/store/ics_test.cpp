/*
 * Checks calendar subscriptions: storing their sources and importing feed text as tasks. An import
 * matches events to the source's tasks by UID, inserts the new ones, refreshes the known ones and
 * soft-deletes those the feed no longer has. The tests write small feeds with feed and event,
 * import them through the fixture and compare the returned counts with the rows. Refused text and
 * a failure midway must both leave the tasks as they were.
 */
#include "store/ics.h"

#include "domain/validate_text.h"
#include "tasks_fixture.h"

namespace tamrisk::testing {
namespace {

using domain::CalendarSource;
using domain::ImportStats;

// Each entry must end its own lines with CRLF, since END:VEVENT is appended directly behind it.
std::string feed(const std::vector<std::string>& events) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  for (const std::string& e : events) text += "BEGIN:VEVENT\r\n" + e + "END:VEVENT\r\n";
  return text + "END:VCALENDAR\r\n";
}

std::string event(const std::string& uid, const std::string& title, const std::string& start) {
  return "UID:" + uid + "\r\nSUMMARY:" + title + "\r\nDTSTART:" + start + "\r\n";
}

class IcsTest : public StoreTest {
 protected:
  // The base class has already opened conn when this runs, so the source can be added in the
  // initializer and its generated id used by the whole test.
  IcsTest() : source(ics::add_source(conn, "假日", "https://example.com/h.ics", "#9A9CFE").value()) {}

  // Reads feeds at UTC+8. A failure is recorded against the test and gives zero counts, so the
  // caller's comparison runs on without touching a missing value.
  ImportStats import(const std::string& text) {
    auto stats = ics::import_events(conn, source, text, 480);
    EXPECT_TRUE(stats) << stats.error().full_text();
    return stats.value_or(ImportStats{});
  }

  // Soft-deleted tasks keep their row and their source id, so they have to be excluded here by
  // deleted_at.
  int64_t live_tasks() {
    return count("SELECT COUNT(*) FROM task WHERE calendar_source_id = '" + source.id +
                 "' AND deleted_at IS NULL");
  }

  CalendarSource source;
};

TEST_F(IcsTest, SourcesListOldestFirst) {
  // One millisecond later than the source of the fixture, so the order of the two does not rest on
  // a tie.
  set_now(kNow + 1);
  auto second = ics::add_source(conn, "工作", "https://example.com/w.ics", "#000000");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (CalendarSource{second->id, "工作", "https://example.com/w.ics", "#000000",
                                     true, std::nullopt, std::nullopt}));
  auto listed = ics::list_sources(conn);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<CalendarSource>{source, *second}));
}

TEST_F(IcsTest, SourceErrorIsCutTo500Characters) {
  std::string long_message(600, 'x');
  // Replaces three bytes by one character, which leaves 600 bytes but 598 characters.
  long_message.replace(0, 3, "错");  // one character of three bytes
  ASSERT_TRUE(ics::set_source_error(conn, source.id, long_message));
  auto stored = ics::list_sources(conn).value().front().last_error;
  ASSERT_TRUE(stored);
  // Cut at 500 characters: the first takes 3 bytes and the other 499 one each, 502 in all. A cut
  // by bytes would give 500.
  EXPECT_EQ(stored->size(), 3u + 499u);
  // A source that does not exist is no error; the update simply finds no row.
  EXPECT_TRUE(ics::set_source_error(conn, "unknown", "x"));
}

TEST_F(IcsTest, ImportInsertsUpdatesRemovesAndResurrects) {
  ImportStats first = import(feed({event("a", "甲", "20240315T090000Z"),
                                   event("b", "乙", "20240316")}));
  // The counts are events read, inserted, updated and removed, in that order.
  EXPECT_EQ(first, (ImportStats{2, 2, 0, 0}));
  auto stmt = sqlite::Statement::prepare(
      conn.conn(),
      "SELECT kind, origin, visibility, status, version, note FROM task WHERE external_uid = 'a'");
  ASSERT_TRUE(stmt && stmt->step().value());
  EXPECT_EQ(stmt->get_text(0).value(), "event");
  EXPECT_EQ(stmt->get_text(1).value(), "contact");
  EXPECT_EQ(stmt->get_text(2).value(), "shared");
  EXPECT_EQ(stmt->get_text(3).value(), "todo");
  EXPECT_EQ(stmt->get_i64(4).value(), 1);
  EXPECT_EQ(ics::list_sources(conn).value().front().last_sync_at, kNow);

  // A user's own changes to a kept field survive; the feed's fields follow it.
  std::string a_id = tasks::search(conn, "甲", 5).value().front().id;
  ASSERT_TRUE(tasks::patch(conn, a_id, patch_with([](domain::TaskPatch& p) { p.note = "我的备注"; })));
  // Deleted by the user, not by the feed: the next import still restores it, because the feed
  // still lists its UID.
  ASSERT_TRUE(tasks::soft_delete(conn, a_id));

  set_now(kNow + 1000);
  ImportStats second = import(feed({event("a", "甲改", "20240315T100000Z")}));
  // One event read and refreshed, and b removed because it is missing from this feed.
  EXPECT_EQ(second, (ImportStats{1, 0, 1, 1}));
  domain::Task a = get_task(a_id);  // came back
  EXPECT_EQ(a.title, "甲改");
  EXPECT_EQ(a.note, "我的备注");
  EXPECT_EQ(a.kind, domain::TaskKind::Task);
  EXPECT_EQ(a.version, 4);  // insert, note patch, delete, refresh
  EXPECT_EQ(a.updated_at, kNow + 1000);
  EXPECT_EQ(live_tasks(), 1);
  EXPECT_EQ(count("SELECT version FROM task WHERE external_uid = 'b'"), 1);  // not raised

  ImportStats third = import(feed({event("a", "甲改", "20240315T100000Z"),
                                   event("b", "乙", "20240316")}));
  // b was soft-deleted by the second import. Its return counts as an update, since its row is
  // still there, and the table stays at two rows.
  EXPECT_EQ(third, (ImportStats{2, 0, 2, 0}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM task"), 2);
}

TEST_F(IcsTest, UnchangedFeedRaisesEveryVersion) {
  std::string text = feed({event("a", "x", "20240315"), event("b", "y", "20240316")});
  import(text);
  EXPECT_EQ(import(text), (ImportStats{2, 0, 2, 0}));
  // Each of the two tasks goes from version 1 to 2, so a refresh counts as a change even when no
  // field differs.
  EXPECT_EQ(count("SELECT SUM(version) FROM task"), 4);
}

TEST_F(IcsTest, EventsWithoutUidShareASyntheticOne) {
  std::string no_uid = "SUMMARY:同名\r\nDTSTART:20240315T090000Z\r\n";
  EXPECT_EQ(import(feed({no_uid, no_uid})), (ImportStats{2, 1, 1, 0}));
  EXPECT_EQ(live_tasks(), 1);
}

TEST_F(IcsTest, UnreadableStartDropsTheEventOut) {
  import(feed({event("a", "x", "20240315")}));
  // An event with an unreadable start is not counted as read, so its task looks absent from the
  // feed and is removed.
  EXPECT_EQ(import(feed({event("a", "x", "20240315T09")})), (ImportStats{0, 0, 0, 1}));
  EXPECT_EQ(live_tasks(), 0);
}

TEST_F(IcsTest, CalendarWithoutEventsEmptiesTheSource) {
  import(feed({event("a", "x", "20240315"), event("b", "x", "20240315")}));
  set_now(kNow + 5);
  // A calendar without events is valid text, so both tasks go and the sync time moves on. Text
  // that cannot be read is refused instead and removes nothing.
  EXPECT_EQ(import(feed({})), (ImportStats{0, 0, 0, 2}));
  EXPECT_EQ(ics::list_sources(conn).value().front().last_sync_at, kNow + 5);
}

TEST_F(IcsTest, RefusedTextChangesNothing) {
  ASSERT_TRUE(ics::set_source_error(conn, source.id, "earlier"));
  auto refused = ics::import_events(conn, source, "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\n", 480);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().full_text().starts_with("不是合法的 iCalendar 文件："));
  // The import leaves the stored error alone when it refuses; recording the new reason is up to
  // the caller.
  EXPECT_EQ(ics::list_sources(conn).value().front().last_error, "earlier");
}

TEST_F(IcsTest, FailureInsideRollsEverythingBack) {
  import(feed({event("a", "x", "20240315")}));
  CalendarSource ghost = source;
  // The text is valid and only the source id is unknown, so the failure comes from the database in
  // the middle of the import.
  ghost.id = "no-such-source";
  auto failed = ics::import_events(conn, ghost, feed({event("z", "x", "20240315")}), 480);
  ASSERT_FALSE(failed);  // the reference to the source breaks
  // An open transaction left on the connection would swallow or block later writes, so the
  // rollback has to end it too.
  EXPECT_FALSE(conn->in_transaction());
  EXPECT_EQ(count("SELECT COUNT(*) FROM task"), 1);
}

TEST_F(IcsTest, DeleteSourceRemovesItsTasksForGood) {
  add_task(make_task("own"));
  import(feed({event("a", "x", "20240315"), event("b", "x", "20240315")}));
  import(feed({event("a", "x", "20240315")}));  // b is soft-deleted
  // Both tasks of the source are counted, including b, which was only soft-deleted. The task
  // without a source is the one that remains.
  EXPECT_EQ(ics::delete_source(conn, source.id).value(), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM task"), 1);
  EXPECT_TRUE(ics::list_sources(conn).value().empty());
  EXPECT_EQ(ics::delete_source(conn, "unknown").value(), 0);
}

}  // namespace
}  // namespace tamrisk::testing
