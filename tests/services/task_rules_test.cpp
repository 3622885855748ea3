// The task rules on a store of their own, as the routes and the sync merge
// call them: the creator rule, the version check of a patch, and the field
// table that names what a writer changes or copies.
#include "services/task_rules.h"

#include <gtest/gtest.h>

#include "store/tasks.h"
#include "support/task_rows.h"
#include "support/test_store.h"

namespace tamrisk::task_rules {
namespace {

TEST(TaskRules, CreatorRuleLetsOnlyTheCreatorOfATaskThatNamesOne) {
  domain::Task creatorless;
  domain::Task owned;
  owned.created_by = "u1";
  struct Case {
    const domain::Task& task;
    Account caller;
    bool allowed;
  } cases[] = {
      {creatorless, std::nullopt, true}, {creatorless, "u2", true},
      {owned, std::nullopt, false},      {owned, "u2", false},
      {owned, "u1", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(creator_may_change(c.task, c.caller), c.allowed) << c.caller.value_or("(none)");
}

TEST(TaskRules, PatchChecksTheVersionTheSenderSaw) {
  testing::TempStore db;
  domain::Task task;
  task.id = "t1";
  task.title = "before";
  task.note = " n ";
  testing::store_task(db, task);
  auto conn = db.write();
  auto current = tasks::get(conn, "t1").value().value();
  domain::TaskPatch change;
  change.title = "after";
  change.base_version = 1;
  const Writer anyone{std::nullopt, "not yours"};
  auto changed = patch_task(conn, current, change, anyone);
  ASSERT_TRUE(changed) << changed.error().message;
  EXPECT_EQ(changed->version, 2);
  // The task as loaded before that change: the store finds the version moved.
  auto stale = patch_task(conn, current, change, anyone);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error(), error::ApiError::conflict(
                               "这一版已经被别人改过了（你手上是 v1，现在是 v2）。当前内容：n"));
  EXPECT_EQ(tasks::get(conn, "t1").value()->title, "after");
}

TEST(TaskRules, FieldTableCopiesWhatATaskHoldsAndListsWhatAPatchCarries) {
  domain::Task incoming;
  incoming.title = "t";
  incoming.start_at = 5;
  incoming.all_day = true;
  incoming.participants = {"m1"};
  const std::string_view keys[] = {"title", "startAt", "endAt", "allDay", "color", "participants"};
  const domain::TaskPatch patch = patch_from(incoming, keys);
  EXPECT_EQ(patch.title, "t");
  EXPECT_EQ(patch.start_at, 5);
  EXPECT_EQ(patch.all_day, true);
  EXPECT_EQ(patch.participants, std::vector<std::string>{"m1"});
  // What the task does not hold, and what was not named, stays out.
  EXPECT_FALSE(patch.end_at || patch.color || patch.note || patch.status || patch.visibility);
  EXPECT_EQ(given_keys(patch, keys),
            (std::vector<std::string_view>{"title", "startAt", "allDay", "participants"}));
}

}  // namespace
}  // namespace tamrisk::task_rules
