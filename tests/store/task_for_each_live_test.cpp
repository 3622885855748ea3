// tasks::for_each_live hands out the tasks of list_all one at a time, in
// its order and with the same participants, from one Task written over.
#include <gtest/gtest.h>

#include "tasks_fixture.h"

namespace tamrisk::testing {
namespace {

using domain::Task;

class ForEachLiveTest : public StoreTest {};

TEST_F(ForEachLiveTest, VisitsWhatListAllAnswersInItsOrder) {
  for (const char* member : {"m3", "m1", "m2"}) add_member(member);
  // Stored at the same instant, in an order of their own; a full task
  // before bare ones, so that nothing of one stays behind in the next.
  std::vector<Task> stored;
  for (const char* id : {"t5", "t1", "t4", "t2", "t3", "t0"}) {
    Task task = make_task(id, std::string("title ") + id);
    if (std::string(id) == "t5") {
      task.note = "a long note";
      task.color = "#FF0000";
      task.recurring_rule = "daily";
      task.start_at = kNow;
      task.created_by = "someone";
    }
    stored.push_back(task);
  }
  stored[4].created_at = kNow - kDayMs;  // t3 is the oldest
  for (const Task& task : stored) add_task(task);
  ASSERT_TRUE(tasks::replace_participants(conn, "t5", {"m3", "m1"}));
  ASSERT_TRUE(tasks::replace_participants(conn, "t2", {"m2", "m3", "m1"}));
  ASSERT_TRUE(tasks::soft_delete(conn, "t4").value());

  const std::vector<Task> listed = tasks::list_all(conn).value();
  std::vector<Task> visited;
  ASSERT_TRUE(tasks::for_each_live(conn, [&](const Task& task) { visited.push_back(task); }));
  EXPECT_EQ(visited, listed);
  ASSERT_EQ(visited.size(), 5u);
  EXPECT_EQ(visited.front().id, "t3");
}

TEST_F(ForEachLiveTest, AnEmptyStoreVisitsNothing) {
  size_t visits = 0;
  ASSERT_TRUE(tasks::for_each_live(conn, [&](const Task&) { ++visits; }));
  EXPECT_EQ(visits, 0u);
  EXPECT_EQ(tasks::count_live(conn).value(), 0);
}

}  // namespace
}  // namespace tamrisk::testing
