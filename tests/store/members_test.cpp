/*
 * Checks the member queries and the notes kept for tasks against the database of the StoreTest
 * fixture. Deleting a member only marks the row, so it can still be fetched, listed and counted,
 * and several tests rest on that. Changes to an unknown member answer false rather than an error.
 * The session tests cover the order of notes and their survival when the task is soft-deleted.
 */
#include "store/members.h"

#include "store/session.h"
#include "tasks_fixture.h"

namespace tamrisk::testing {
namespace {

using domain::Member;

class MembersTest : public StoreTest {};

TEST_F(MembersTest, ListPutsLiveMembersFirst) {
  add_member("old", "老成员");
  set_now(kNow + 1);
  add_member("new", "新成员", domain::MemberKind::Agent);
  // "old" was added first, so only its deletion can explain its second place in the list.
  ASSERT_TRUE(members::soft_delete(conn, "old", kNow + 2).value());
  auto listed = members::list(conn);
  ASSERT_TRUE(listed);
  EXPECT_EQ(*listed, (std::vector<Member>{
                         {"new", "新成员", domain::MemberKind::Agent, "#2383E2", true, false},
                         {"old", "老成员", domain::MemberKind::Human, "#2383E2", true, true},
                     }));
  EXPECT_EQ(members::count(conn).value(), 2);
}

TEST_F(MembersTest, SoftDeleteKeepsTheFirstTime) {
  add_member("m");
  EXPECT_TRUE(members::soft_delete(conn, "m", 100).value());
  // False means that no live member matched, whether already deleted or unknown. Had this call
  // written its time, deleted_at would be 200 below.
  EXPECT_FALSE(members::soft_delete(conn, "m", 200).value());
  EXPECT_FALSE(members::soft_delete(conn, "nobody", 200).value());
  EXPECT_EQ(count("SELECT deleted_at FROM member WHERE id = 'm'"), 100);
  EXPECT_TRUE(members::get(conn, "m").value()->deleted);
  EXPECT_EQ(members::get(conn, "nobody").value(), std::nullopt);
}

TEST_F(MembersTest, UpdateChangesOnlyWhatIsGiven) {
  add_member("m", "甲");
  EXPECT_TRUE(members::update(conn, "m", std::nullopt, "#000000", std::nullopt).value());
  EXPECT_EQ(members::get(conn, "m").value(),
            (Member{"m", "甲", domain::MemberKind::Human, "#000000", true, false}));
  // With nothing given the answer is still true: it tells whether the member exists, not whether a
  // value changed.
  EXPECT_TRUE(members::update(conn, "m", std::nullopt, std::nullopt, std::nullopt).value());
  // The colour set by the first update must survive this one, which passes nullopt for it.
  EXPECT_TRUE(members::update(conn, "m", "乙", std::nullopt, false).value());
  EXPECT_EQ(members::get(conn, "m").value(),
            (Member{"m", "乙", domain::MemberKind::Human, "#000000", false, false}));
  EXPECT_FALSE(members::update(conn, "nobody", "x", std::nullopt, std::nullopt).value());
}

TEST_F(MembersTest, InsertRefusesAnExistingIdAndUnknownKinds) {
  add_member("m");
  EXPECT_FALSE(members::insert(conn, {"m", "x", domain::MemberKind::Human, "#1", true, false}));
  // Leaves out the colour, so the value read back is the table's default.
  exec("INSERT INTO member (id, display_name, kind, created_at) VALUES ('r', 'x', 'human', 0)");
  EXPECT_EQ(members::get(conn, "r").value()->color, "#2383E2");
  // Plain SQL bypasses the members functions, so it is the database itself that refuses the kind.
  EXPECT_FALSE(conn->exec("INSERT INTO member (id, display_name, kind, created_at) "
                          "VALUES ('q', 'x', 'robot', 0)"));
}

TEST_F(MembersTest, UsageCountsIncludeDeletedTasks) {
  add_member("m");
  domain::Task live = make_task("live");
  live.assignee_id = "m";
  domain::Task gone = make_task("gone");
  gone.assignee_id = "m";
  add_task(live);
  add_task(gone);
  add_task(make_task("other"));
  ASSERT_TRUE(tasks::soft_delete(conn, "gone"));
  // "other" has m as a participant but not as assignee. The two totals stay apart: "live" and
  // "gone" make 2 assigned, "other" makes 1 participation.
  ASSERT_TRUE(tasks::set_participants(conn, "other", {"m"}));
  auto counts = members::usage_counts(conn, "m");
  ASSERT_TRUE(counts);
  EXPECT_EQ(counts->assigned, 2);
  EXPECT_EQ(counts->participations, 1);
}

TEST_F(MembersTest, OnlyDeletedMemberStillCounts) {
  add_member("m");
  ASSERT_TRUE(members::soft_delete(conn, "m", 1));
  // A table whose only member is deleted counts 1, not 0.
  EXPECT_EQ(members::count(conn).value(), 1);
}

class SessionTest : public StoreTest {};

TEST_F(SessionTest, NotesListOldestFirstThenById) {
  auto first = session::insert(conn, "t", "agent", "助手", "第一条");
  // The clock does not move between the inserts, so both notes carry kNow and the time alone
  // cannot order them. An empty body is accepted.
  auto second = session::insert(conn, "t", "human", "我", "");
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->created_at, kNow);
  EXPECT_EQ(first->task_id, "t");
  auto listed = session::list_for_task(conn, "t");
  ASSERT_TRUE(listed);
  // Same millisecond: the ids, made in order, decide.
  EXPECT_EQ(*listed, (std::vector<domain::TaskSession>{*first, *second}));
  EXPECT_TRUE(session::list_for_task(conn, "other").value().empty());
}

TEST_F(SessionTest, NotesOutliveTheirTask) {
  add_task(make_task("t"));
  ASSERT_TRUE(session::insert(conn, "t", "human", "我", "still here"));
  // The task is marked deleted, and its note must still be listed under the same task id.
  ASSERT_TRUE(tasks::soft_delete(conn, "t"));
  EXPECT_EQ(session::list_for_task(conn, "t").value().size(), 1u);
}

}  // namespace
}  // namespace tamrisk::testing
